// One copy of a message published in a mail directory, complete or absent, and why a path
// for one is refused.
#pragma once

#include <string>

#include "runtime/os/env.hh"
#include "runtime/os/files.hh"

namespace tavimo {

// One attempt at a copy: `text` (hard line ends already) and the end mark 26 published in
// `maildir` under the message name made from `now`, complete or not at all; a taken name, a
// missing or unwritable directory or a full disk make it fail and leave nothing behind.
// `*path` receives the path tried. `ext` ends the name: ".NEW" for new mail, another for
// mail that is to be old mail at once (an import's read messages).
bool deliver_copy(Files& files, const std::string& maildir, const std::string& text,
                  const LocalTime& now, std::string* path, const std::string& ext = ".NEW");

// The first half of deliver_copy: the copy written under its hidden name in `maildir`, to be
// published with Files::publish; false leaves nothing behind.
bool stage_copy(Files& files, const std::string& maildir, const std::string& text,
                const LocalTime& now, Files::Staged* out, const std::string& ext = ".NEW");

// Waits, sleeping between readings, until the clock reads other than `since`; returns the
// new reading.
LocalTime next_tick(Env& env, const LocalTime& since);

// Why the path of a failed attempt is refused as a name, that the file server does not answer
// (the attempt's `error`, or what looking at its folder gives), or that its folder does not
// exist ("" when the name is fine and the write itself failed).
std::string refused_path_reason(Files& files, const std::string& path, int error = 0);
// The reason refused_path_reason gives when the file server does not answer.
extern const char* const kServerNotAnswering;

}  // namespace tavimo
