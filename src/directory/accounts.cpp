#include "directory/accounts.hh"

#include <pwd.h>

#include "runtime/text.hh"

namespace tavimo {

void Accounts::load() {
  loaded_ = true;
  ::setpwent();
  while (struct passwd* pw = ::getpwent()) {
    by_name_.emplace(pw->pw_name, Account{pw->pw_name, pw->pw_uid, pw->pw_gid});
  }
  ::endpwent();
}

std::optional<Account> Accounts::find(const std::string& login) {
  if (!loaded_) load();
  auto it = by_name_.find(login);
  if (it != by_name_.end()) return it->second;
  // Directories such as LDAP need not enumerate: asked once for this one name.
  std::optional<Account> a;
  if (struct passwd* pw = ::getpwnam(login.c_str()))
    a = Account{pw->pw_name, pw->pw_uid, pw->pw_gid};
  by_name_.emplace(login, a);
  return a;
}

std::optional<Account> Accounts::for_user(const std::string& mail_name) {
  if (auto a = find(lower(mail_name))) return a;
  return find(mail_name);
}

}  // namespace tavimo
