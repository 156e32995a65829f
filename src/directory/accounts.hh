// The system's accounts, read once: looking each name up on its own re-reads the account
// database every time, which an import of many users cannot afford.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace tavimo {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

class Accounts {
 public:
  // The account of that login name, or nothing.
  std::optional<Account> find(const std::string& login);
  // The account a mail user's directory goes to: the login name in lower case, else as given.
  std::optional<Account> for_user(const std::string& mail_name);

 private:
  void load();
  bool loaded_ = false;
  std::unordered_map<std::string, std::optional<Account>> by_name_;  // misses too
};

}  // namespace tavimo
