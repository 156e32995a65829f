// A message that leaves the post office: RFC 5322 with MIME, as a mail server takes it from
// sendmail. Nothing a user typed or a table field holds can add a header line or a recipient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

struct OutboundMessage {
  std::string from_name;     // the sender's full name (UTF-8); may be empty
  std::string from_address;  // the sender's mailbox
  std::vector<std::string> to, cc;
  std::string subject;                  // UTF-8
  std::string message_id;               // without <>
  std::string in_reply_to;              // without <>; "" for none
  std::vector<std::string> references;  // without <>, oldest first
  int64_t date = 0;                     // seconds since the epoch, shown in the local zone
  std::string text;                     // UTF-8 (or code page 437), any line ends
};

// The message as bytes with LF line ends: From:, To:, Cc: (when there is one), Date: with
// its zone, Message-ID:, Subject:, In-Reply-To: and References: (when answering),
// MIME-Version:, text/plain; charset=UTF-8, quoted-printable where 7-bit lines will not do.
std::string format_outbound(const OutboundMessage& m);

// A new message id (without <>) at `domain`, unique by time, process and counter.
std::string new_message_id(const std::string& domain);

// A message id as given by another message, kept only when it has the form id-left@id-right
// of printable characters without blanks, quotes or angle brackets; "" otherwise.
std::string clean_message_id(const std::string& id);

}  // namespace tavimo
