// A message whose session ended while it was being written (a hang-up, the end of input, a
// terminating signal), or that a send could not deliver to everybody, is kept as Unix mail
// programs keep it: appended to dead.letter in the user's home folder.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Env;

// Appends the composed `text` (soft line breaks as typed), with Unix line ends and an empty
// line after it, to $HOME/dead.letter: created with mode 0600, never through a link, and never
// into a file of another account. What to tell the user: where the text went, or why it
// could not be kept.
std::string keep_dead_letter(Env& env, const std::string& text);

// The same for a message that was sent but did not reach everybody it was addressed to: the
// line "Not sent to: " and the names (or addresses) in `not_served`, joined by ", ", goes
// before the text. What to tell the user, without a program name in front: "The message is
// kept in " and the path, or why it could not be kept.
std::string keep_unserved_letter(Env& env, const std::string& text,
                                 const std::vector<std::string>& not_served);

}  // namespace tavimo
