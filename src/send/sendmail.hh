// Composition and delivery of a message.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "mail/message_date.hh"
#include "runtime/os/env.hh"

namespace tavimo {

struct Session;

// What a message starts from when it answers or forwards another: the recipient field's text,
// the text below the composer's header lines, and what an answer carries when it goes out.
struct Draft {
  std::string recipients;
  std::string text;
  std::set<std::string> cc;  // addresses that go under Cc:
  std::string in_reply_to;   // the message id answered, without <>
  std::vector<std::string> references;
};

// SENDMAIL: reads the recipient list, composes in the editor and delivers a copy to each.
void SENDMAIL(Session& s);

// The same, starting from `draft`: the recipient field filled in, the text below the header.
void send_draft(Session& s, const Draft& draft);

}  // namespace tavimo
