#include "directory/office_group.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "directory/postoffice.hh"
#include "runtime/os/env.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string account_name(Env& env, uint32_t uid) {
  Account a;
  return env.account_of(uid, &a) ? a.name : "uid " + std::to_string(uid);
}

// An account other than root has the group, as its own or as a further one. Accounts the
// system does not enumerate (some directories list none) are given the benefit of the doubt.
bool has_member_but_root(Env& env, uint32_t gid) {
  std::vector<Account> all;
  if (!env.all_accounts(&all) || all.empty()) return true;
  for (const Account& a : all) {
    if (a.uid == 0) continue;
    if (a.gid == gid) return true;
    std::vector<uint32_t> groups;
    if (env.groups_of(a, &groups) && std::find(groups.begin(), groups.end(), gid) != groups.end())
      return true;
  }
  return false;
}

}  // namespace

uint32_t office_group_id(Env& env, const std::string& group) {
  uint32_t gid = 0;
  if (!env.group_id(group, &gid)) {
    throw AdminError("there is no group " + group + "; create it first (groupadd " + group +
                     ") and put the maintainers in it (usermod -a -G " + group + " ACCOUNT)");
  }
  if (env.user_id() != 0 && !env.in_group(gid)) {
    throw AdminError("only root or a member of " + group + " can give the post office to " + group +
                     " (a new member logs in again to be one)");
  }
  if (!has_member_but_root(env, gid)) {
    throw AdminError("the group " + group + " has no member but root, so nobody else could " +
                     "maintain the user directory; put the maintainers in it first (usermod -a " +
                     "-G " + group + " ACCOUNT)");
  }
  return gid;
}

void share_office_with_group(Env& env, const std::string& dir, uint32_t group_id,
                             const std::string& group) {
  const int gid = static_cast<int>(group_id);
  struct Item {
    std::string path;
    unsigned mode;
  };
  const Item items[] = {{dir.empty() ? "." : dir, 02775},
                        {in_folder(dir, "MAILDATA.DBF"), 0664},
                        {in_folder(dir, "MAILUSER.NTX"), 0664}};
  // The group comes before the mode: for a caller other than root, chmod drops the setgid bit of a
  // folder whose group the caller is not in. The first failure stops the loop, and items already
  // done keep their new group and mode.
  for (const Item& it : items) {
    // The -1 leaves the owner as it is.
    if (!env.chown(it.path, -1, gid)) {
      throw AdminError("cannot give " + it.path + " to the group " + group + ": " +
                       std::strerror(errno) + " (run it as root or as a member of " + group + ")");
    }
    if (!env.chmod(it.path, it.mode)) {
      throw AdminError("cannot set the rights of " + it.path + ": " + std::strerror(errno));
    }
  }
}

int account_of_user(Env& env, const std::string& name) {
  Account a;
  // The lower-case name is tried first: ANNA finds the account anna before one called ANNA.
  if (env.account(lower(name), &a) || env.account(name, &a)) return static_cast<int>(a.uid);
  return -1;
}

std::vector<std::string> mail_dir_owner_warnings(Env& env, const std::string& host,
                                                 const std::string& name) {
  const FileInfo info = env.stat(host);
  // A missing directory gives no warning.
  if (info.kind != FileInfo::Kind::kDirectory) return {};
  const int account = account_of_user(env, name);
  const std::string who = lower(name);
  const std::string none = account < 0 ? " (there is no account named " + who + ")" : "";
  // Without an account to name, the command carries the word ACCOUNT for the administrator to fill
  // in.
  const std::string fix = account < 0 ? "chown ACCOUNT " + host : "chown " + who + " " + host;
  // Tested before the caller's own uid, so root running this gets the message about root. A user
  // whose account is itself uid 0 gets no warning.
  if (info.uid == 0 && account != 0) {
    return {"the mail directory " + host + " belongs to root, so only root can read the mail " +
            name + " gets" + none + "; give it to the user's account: " + fix};
  }
  // Also true when the user has no account, since -1 differs from the uid: a directory of uid
  // 1000, made by 1000 for an unknown name, is reported. One owned by a third account is not.
  if (info.uid == env.user_id() && account != static_cast<int>(info.uid)) {
    return {"the mail directory " + host + " belongs to " + account_name(env, info.uid) +
            ", who runs this, not to " + name + none + "; run it as root, or: " + fix};
  }
  return {};
}

}  // namespace tavimo
