// Answering a message from the readers: reply to its sender, reply to all it went to, or
// forward it. Each starts the composer from a draft made of the message.
#pragma once

#include <string>

#include "send/sendmail.hh"

namespace tavimo {

struct Session;

// The reader's keys for them (either case).
enum class Answer { kReply = 'R', kReplyAll = 'A', kForward = 'F' };

// The draft an answer starts from, made of the message file's text (CR LF lines, as shown):
// the recipients (none for a forward), "Subject: Re: ..." (or "Fwd: ...") and the original,
// quoted with "> " (below a marked line for a forward). `own` are the user's own mail name
// and addresses, which a reply to all leaves out.
Draft answer_draft(Answer kind, const std::string& message, const std::vector<std::string>& own);

// Answers the message `text` as `key` says (R, A or F, either case): composes from its draft
// and sends as S)end does.
void answer_message(Session& s, char key, const std::string& text);

}  // namespace tavimo
