// mbox files in the mboxrd form: each message opens with a "From " line, and a body line
// that starts with any number of ">" and "From " gets one ">" more, so that reading takes
// exactly one away again. Readers of the older mboxo form read these files too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo {

// Adds one message (LF line ends) to `out`: the "From " line with `envelope_sender` and
// `date` (seconds since the epoch), the message quoted, and the empty line that ends it.
// `status` ("O", "RO", or "" for none) is given as a Status header after the others.
void append_mbox_message(std::string* out, std::string_view envelope_sender, int64_t date,
                         std::string_view message, std::string_view status);

// One message read from a mailbox file or folder.
struct MailboxMessage {
  std::string raw;    // the message, without the "From " line, quoting taken away
  bool seen = false;  // read by its user already
};

// Splits an mbox file (mboxrd or mboxo, LF or CR LF line ends) into its messages. A line
// starts a message only when it starts with "From " and carries a date, as writers make
// them; other "From " lines belong to the body they are in. A message is
// seen when its Status header holds "R". Text before the first "From " line is no message.
std::vector<MailboxMessage> read_mbox(std::string_view bytes);

// True when `line` (without its line end) is a "From " line that opens a message.
bool is_mbox_from_line(std::string_view line);

// Whether a message's headers (up to the first empty line) have a Status header with "R".
bool status_says_seen(std::string_view message);

}  // namespace tavimo
