// Mail to addresses: the elements of a recipient list that hold "@". An address of the
// office's own mail domains that names a user is a local copy; every other address is handed
// to the host's mail server in one run of its sendmail command, as the user's own account.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "directory/office_config.hh"
#include "send/handover.hh"

namespace tavimo {

class Runtime;
struct Session;

// The most addresses one message may be sent to.
inline constexpr size_t kMaxAddresses = 100;

struct MailOut {
  std::vector<std::string> addresses;    // every address of the list, lower case, once
  std::vector<std::string> local_names;  // users reached by an address of the office
  std::vector<std::string> external;     // the addresses to hand over
  std::string sender_address;            // the user's own address, when anything goes out
  std::string sender_name;               // the user's full name (UTF-8)
  OfficeConfig config;                   // the post office's settings, read once

  // What an answer adds: the addresses shown under Cc:, the message answered, and its
  // References.
  std::set<std::string> cc;
  std::string in_reply_to;
  std::vector<std::string> references;

  // What became of the external addresses.
  std::vector<std::string> handed_over, not_sent;
  std::string why_not;       // the report's line on what went wrong
  Handover failure;          // what the alert says of it
  bool copy_failed = false;  // the sender's own copy could not be written
};

// The address elements of a normalised list (single name or list form), as typed.
std::vector<std::string> typed_addresses(const std::string& userlist);

// Sorts the addresses of `userlist` into local copies and addresses to hand over, and checks
// that they may go out: "" when they may, else what to tell the user (a malformed address,
// too many, the post office's settings, a session that may not send as this user).
std::string plan_mail_out(Session& s, const std::string& userlist, MailOut* out);

// Whether the user `name` (the NAME field) is reached by an address of the office.
bool reached_by_address(const MailOut& out, const std::string& name);

// The message as it goes out: the text without the header lines the composer starts with,
// a first line "Subject: ..." taken as the subject.
struct OutgoingText {
  std::string subject;
  std::string body;
};
OutgoingText outgoing_text(const std::string& composed);

// Hands BUFFER over for the external addresses of `out` and records what became of them;
// keeps the sender's copy as old mail when they went out.
void send_out(Session& s, MailOut* out);

// When the addresses did not go out: the alert that says why, and `kept`, where the text was
// kept (dead.letter) or why it could not be.
void say_not_handed_over(Runtime& rt, const MailOut& out, const std::string& kept);

}  // namespace tavimo
