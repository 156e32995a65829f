// A file of a mail directory as an RFC 5322 message that other mail readers open: the
// program's own header lines become From, To and Date headers, the original headers of a
// message that came from outside are kept, code page 437 text becomes UTF-8 as the reader
// shows it, and a transferred file goes out attached to a short message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/office_config.hh"

namespace tavimo {

// One file of a mail directory, as found.
struct MailFile {
  std::string name;           // as on disk
  std::string bytes;          // the whole content
  int64_t mtime = 0;          // seconds since the epoch: when it was delivered
  bool is_new = false;        // unread mail (a .NEW name)
  std::string owner_account;  // the account that wrote it ("" when unknown)
};

// Who the messages are for and how addresses are made: a user's address is the one mail
// from that user goes out from (user_address), so that it comes back to the same user.
struct ExportContext {
  std::string mailbox_name;          // the user's mail name (UTF-8)
  std::vector<std::string> domains;  // the office's mail domains, the first the one written
  OfficeConfig config;               // its aliases
};

struct ExportedMessage {
  std::string envelope_sender;  // addr-spec for an mbox "From " line
  int64_t date = 0;             // seconds since the epoch, for the "From " line and file names
  std::string text;             // headers, empty line, body; LF line ends
  std::string message_id;       // without <>
};

ExportedMessage export_message(const MailFile& file, const ExportContext& context);

// The program's own header lines at the start of a message file (UTF-8 text, CR LF or LF
// line ends): From, To (any blanks after the colon), Date, then an empty line.
struct ProgramHeader {
  std::string from, to, date;
  size_t body_at = 0;  // where the text after the empty line starts
};
bool parse_program_header(std::string_view text, ProgramHeader* out);

// The length of the paragraph of original headers that opens the text of a message that came
// from outside (lines From:, Reply-To:, To:, Cc:, Date:, Subject:, Message-ID: in that order,
// From: at least, then an empty line), counting the empty line; 0 when the text does not open with
// one. LF line ends.
size_t original_headers_length(std::string_view body);

// An RFC 5322 date in UTC: "Sun, 20 Dec 2026 17:23:34 +0000".
std::string rfc5322_date(int64_t seconds);
// The same in the form of an mbox "From " line: "Sun Dec 20 17:23:34 2026".
std::string mbox_date(int64_t seconds);

}  // namespace tavimo
