// The post office's own settings, kept by its administrator in tavimo.conf beside the user
// table: which account the delivery agent runs as, the largest message it takes, and the
// addresses that reach a user under another name.
//
//   # comment
//   deliver-account     tavimo
//   deliver-size-limit  25M          (bytes; K, M or G multiply by 1024)
//   deliver-state       deliver-state  (the agent's own folder: what it delivered lately)
//   deliver-domain      example.org  (a domain of this host: its senders may be users)
//   alias               postmaster   ALICE
//   alias               bob.smith@example.org  BOB
//   sendmail-command    /usr/sbin/sendmail   (what takes mail to addresses; arguments may follow)
//   sendmail-timeout    60           (seconds a hand-over may take)
//   sent-copy           yes          (no: keep no copy of mail that went out)
//
// Settings decide whom a message may claim to come from, so a file that anybody but root or
// the post-office folder's owner could have written is not used at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavimo {

class Env;

inline constexpr const char* kOfficeConfigName = "tavimo.conf";

struct OfficeConfig {
  std::string deliver_account;                               // "" when no delivery agent is set up
  uint64_t deliver_size_limit = 25ull << 20;                 // bytes
  std::string deliver_state = "deliver-state";               // in the office folder unless
                                                             // a whole path
  std::vector<std::pair<std::string, std::string>> aliases;  // address (lower case), NAME
  std::vector<std::string> local_domains;                    // lower case, besides the host's
  std::vector<std::string> sendmail_command = {"/usr/sbin/sendmail"};  // program, arguments
  int sendmail_timeout = 60;                                           // seconds
  bool sent_copy = true;  // mail that went out is kept in the sender's folder

  // The mail name an address is mapped to: the whole address first, then its local part
  // (without any +detail); "" when no alias names it.
  std::string alias_of(const std::string& address) const;
};

// A size as the settings give it: a number of bytes, optionally followed by K, M or G
// (multiples of 1024); false for anything else or 0.
bool parse_size_setting(const std::string& s, uint64_t* out);

// Reads tavimo.conf in `office_dir` ("" for the current folder) into `out`. A missing file
// leaves the defaults and returns true. false, with one line in `*error` naming the file
// (and line), when the file cannot be read, could have been written by another account than
// root or the folder's owner, or holds a line it does not understand; `out` then keeps the
// defaults, so a damaged file never widens what is trusted.
bool read_office_config(Env& env, const std::string& office_dir, OfficeConfig* out,
                        std::string* error);

}  // namespace tavimo
