// tavimo-deliver starts without GMime, whose start-up (GLib's and the libraries below it)
// would cost every delivery as much as the delivery itself. A message that needs MIME work,
// and an LMTP connection, go to tavimo-deliver-mime: the same agent with GMime linked in.
#pragma once

#include <string>
#include <vector>

#include "deliver/delivery.hh"
#include "runtime/os/env.hh"

namespace tavimo::deliver {

// The name of the agent with GMime, beside tavimo-deliver in a build and in
// ../libexec/tavimo/ once installed.
inline constexpr const char* kMimeAgentName = "tavimo-deliver-mime";

// The agent with GMime beside this program's own executable; "" when there is none.
std::string mime_agent_path(Env& env);

// Hands the whole run to that agent, with `args` (this run's arguments, argv[0] left out) and
// the message on its standard input (`input`; nullptr keeps standard input, as for LMTP).
// Returns only by throwing a Failure (4.3.0) when the agent cannot be started.
[[noreturn]] void hand_to_mime_agent(Env& env, const std::vector<std::string>& args,
                                     const std::string_view* input);

// A MimeReader that hands the message over so.
MimeReader mime_agent_reader(Env& env, const std::vector<std::string>& args);

}  // namespace tavimo::deliver
