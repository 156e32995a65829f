// Mail from an mbox file or a Maildir made ready for a mail directory: the messages read, and
// the program's own header lines that open each one as a mail file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "directory/office_config.hh"
#include "mail/mbox.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// Calls `each` with every message of the mbox file or Maildir folder at `path`, in the order
// they stand there; false with `error` when `path` is neither or cannot be read (and stops
// early, without error, when `each` returns false).
bool read_mailbox(Env& env, const std::string& path,
                  const std::function<bool(MailboxMessage&)>& each, std::string* error);

// Who a sender address is in this post office, as tavimo-deliver decides it (sender_name):
// the user an alias of tavimo.conf names for the whole address; otherwise, when the address
// has no domain or one of `domains`, the user an alias of its local part names or the user
// that local part (without a +detail) is. "" for a sender from elsewhere or no user.
class OfficeSenders {
 public:
  OfficeSenders(const std::vector<std::string>& names, std::vector<std::string> domains,
                OfficeConfig config);
  std::string name_of(const std::string& address) const;
  // The program's From line for a sender address: the user's mail name and one blank, the
  // address as it is, or "(unknown sender)".
  std::string from_line(const std::string& address) const;

 private:
  std::map<std::string, std::string> by_name_;  // name in capitals -> mail name
  std::vector<std::string> domains_;
  OfficeConfig config_;
};

// The program's header lines of a message from outside, as tavimo-deliver writes them:
// From (a user's mail name and one blank, or the address), To (the recipient's mail name),
// Date (dd/mm/yy, as the program writes it by default), then the empty line; CR LF.
std::string inbound_header_lines(const std::string& sender, const std::string& recipient,
                                 const LocalTime& date);

}  // namespace tavimo
