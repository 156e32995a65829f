// A message from outside the post office (a mail server, cron, an mbox) turned into the text
// a mail file holds: the original headers worth reading, decoded, then the text of the
// message and one line for each attachment. Nothing in it can drive the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/screen_safe_text.hh"

namespace tavimo {

struct InboundMessage {
  std::string sender;                     // addr-spec of From: (or Sender:), domain in lower
                                          // case; "" when there is none
  std::string message_id;                 // Message-ID without <>; "" when none
  std::vector<std::string> delivered_to;  // every Delivered-To: addr-spec, in order
  // How many of them come before the first Received: line: those the mail server wrote for
  // this very delivery (Postfix's pipe flag D); the ones below were written on an earlier pass.
  size_t delivered_to_here = 0;
  int64_t date = 0;  // Date: in seconds since the epoch; 0 when none or
                     // unreadable
  // The original-headers block (From, Reply-To, To, Cc, Date, Subject, Message-ID: each when
  // present, in that order), an empty line, the body text and the attachment lines: everything that
  // follows the program's own header lines and their empty line. UTF-8, CR LF line ends, no end
  // mark 26.
  std::string readable;
};

// Multipart nesting deeper than this is not followed; its parts are summed up in one line.
inline constexpr int kMaxPartDepth = 32;
// Attachment lines listed at most; the rest are counted in one line.
inline constexpr int kMaxAttachmentLines = 1000;
// A header line shown longer than this (in bytes) is cut, with "..." at its end.
inline constexpr size_t kMaxHeaderShown = 998;

// Converts one RFC 5322 message (a leading "From " line already removed). false, with the
// reason in `*error`, when the bytes are not a message at all; never throws, never crashes.
bool convert_inbound(std::string_view raw, InboundMessage* out, std::string* error);

// The same through GMime alone, which every message can take (convert_inbound leaves it the
// messages that need MIME work).
bool convert_mime_inbound(std::string_view raw, InboundMessage* out, std::string* error);

}  // namespace tavimo
