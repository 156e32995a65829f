// Where a delivered copy goes: the next free message name in the recipient's mail directory,
// recorded in the recipient's delivery log before the copy is published, so that names sort
// in arrival order even in a burst and a retry never publishes twice.
#pragma once

#include <cstdint>
#include <string>

#include "deliver/seen_messages.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"

namespace tavimo::deliver {

// Publishes `text` (hard line ends; the end mark is added) in `maildir`, complete or
// absent, under the first free name from the present second on, or from the second after the
// one the recipient's last copy took when that is later. A taken name moves on to the next
// second at once, until `deadline_ns`. true with the copy's host path in `*published`; false
// with the reason in `*why`. `seen` is the recipient's record of this message.
bool publish_under_free_name(Env& env, Files& files, SeenRecord& seen, const std::string& maildir,
                             const std::string& text, int64_t deadline_ns, std::string* published,
                             std::string* why);

}  // namespace tavimo::deliver
