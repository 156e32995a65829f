// One run of tavimo-deliver: the message read whole, every recipient checked, one copy
// published per recipient (all of them or, on a failure that may clear up, none), the
// notifications, and what the run remembers for a retry.
#pragma once

#include <string>

#include "deliver/options.hh"
#include "runtime/os/env.hh"

namespace tavimo::deliver {

// Reads the message from standard input and delivers it. Returns the exit status; `*line`
// receives what to say on standard error ("" for a plain success).
int deliver_message(Env& env, const Options& options, std::string* line);

}  // namespace tavimo::deliver
