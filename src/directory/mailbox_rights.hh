// Private mail as the administrator sets it up and checks it. A mail directory belongs to
// its user's account, mode 1733 (everybody may drop files in, nobody but the owner may list
// it, and the sticky bit keeps others from removing or replacing what is there), with a
// default ACL that gives the owner read access to every file created in it and nobody else
// any. Senders give each file they deliver the same rights (directory/mail_rights.hh).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/os/env.hh"
#include "runtime/os/files.hh"

namespace tavimo {

// The account a mail directory is for: `owner` when given (an unknown account is an
// AdminError that says what to do); otherwise the account named like the user (in lower
// case, or as stored), or else the account running the tool.
Account mailbox_owner(Env& env, const std::string& owner, const std::string& user_name);

// Creates the folder `host` (and the folders above it, as mkdir -p) when missing, or takes
// the existing one, and gives it to `owner` with the rights above; with `files_too` also
// every file already in it. Throws AdminError when the account may not do so or the file
// system keeps no ACLs, saying what to do; a folder it created is removed again then.
void protect_mailbox(Env& env, const std::string& host, const Account& owner, bool files_too);

// What tavimo-admin check reports about rights, one line each: the path, what is wrong and
// the command that mends it. `exposed` is set when mail can be read or captured by others.
class RightsCheck {
 public:
  RightsCheck(Env& env, Files& files) : env_(env), files_(files) {}
  // The user table or its index (the table first: a group that may write it maintains the
  // office).
  void table_file(const std::string& host);
  // A user's mail directory and every folder above it.
  void mailbox(const std::string& user, const std::string& host);
  // A folder on the way to `what` and those above it: none may let others replace it (root
  // and `trusted` may).
  void folders_above(const std::string& host, const std::string& what, uint32_t trusted = 0);

  const std::vector<std::string>& findings() const { return findings_; }
  bool exposed() const { return exposed_; }

 private:
  void add(const std::string& line, bool exposes);
  Env& env_;
  Files& files_;
  std::vector<std::string> findings_;
  std::vector<std::string> seen_;  // folders already checked
  bool exposed_ = false;
  std::optional<uint32_t> maintainers_;  // the group that may write the user table
  bool table_seen_ = false;
};

}  // namespace tavimo
