#include "directory/deliver_check.hh"

#include <algorithm>

#include "directory/office_config.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "runtime/text/codepage.hh"

namespace tavimo {

namespace {

std::string in_folder(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':')) return name;
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Keeps a reference to the Account, which must therefore outlive the Checker; the groups are its
// own copy.
class Checker {
 public:
  Checker(Env& env, const Account& who, std::vector<uint32_t> groups)
      : env_(env), who_(who), groups_(std::move(groups)) {}

  bool may(const std::string& path, unsigned want) {
    const FileInfo info = env_.stat(path);
    // A missing file counts as refused, so callers need no existence test of their own.
    if (info.kind == FileInfo::Kind::kMissing) return false;
    std::vector<AclEntry> acl;
    env_.get_acl(path, false, &acl);
    return account_may(info, acl, who_, groups_, want);
  }

  // Every folder above `path` must let the account through.
  std::string blocked_above(const std::string& path) {
    // For /srv/mail/ann this tests /srv/mail, /srv and / for search (1) and returns the first that
    // refuses, the one nearest the mailbox. A relative mail/ann tests only mail.
    std::string p = path;
    for (;;) {
      const size_t slash = p.find_last_of('/');
      if (slash == std::string::npos) return "";
      p = slash == 0 ? "/" : p.substr(0, slash);
      if (!may(p, 1)) return p;
      if (p == "/") return "";
    }
  }

 private:
  Env& env_;
  const Account& who_;
  std::vector<uint32_t> groups_;
};

}  // namespace

bool account_may(const FileInfo& info, const std::vector<AclEntry>& acl, const Account& who,
                 const std::vector<uint32_t>& groups, unsigned want) {
  if (who.uid == 0) return true;
  auto grants = [&](unsigned perm) { return (perm & want) == want; };
  // The owner is judged by the owner bits alone: mode 0077 refuses the owner what everybody else
  // may do.
  if (info.uid == who.uid) return grants((info.mode >> 6) & 7);
  auto member = [&](uint32_t gid) {
    return gid == who.gid || std::find(groups.begin(), groups.end(), gid) != groups.end();
  };
  if (acl.empty()) {
    // A member of the file's group never falls through to the bits for others: mode 0604 refuses
    // it read.
    if (member(info.gid)) return grants((info.mode >> 3) & 7);
    return grants(info.mode & 7);
  }
  // Without a mask entry, 7 leaves the other entries' rights as they are.
  unsigned mask = 7;
  for (const AclEntry& e : acl)
    if (e.tag == AclEntry::kMask) mask = e.perm;
  // An entry for the account itself settles the matter, whatever its groups would get. Rights 7
  // under mask 5 leave 5, so a want of 3 is refused.
  for (const AclEntry& e : acl)
    if (e.tag == AclEntry::kUser && e.id == who.uid) return grants(e.perm & mask);
  bool matched = false;
  for (const AclEntry& e : acl) {
    const bool group = (e.tag == AclEntry::kGroupObj && member(info.gid)) ||
                       (e.tag == AclEntry::kGroup && member(e.id));
    if (!group) continue;
    matched = true;
    // One entry must hold all of `want`: write from one group and search from another do not add
    // up to 3.
    if (grants(e.perm & mask)) return true;
  }
  // Once a group entry matched, the entry for others no longer counts, even if it would grant
  // more.
  if (matched) return false;
  // The mask does not limit the entry for others.
  for (const AclEntry& e : acl)
    if (e.tag == AclEntry::kOther) return grants(e.perm);
  return grants(info.mode & 7);
}

std::vector<std::string> deliver_findings(Env& env, const std::string& office_dir,
                                          const std::vector<UserRow>& users) {
  std::vector<std::string> out;
  OfficeConfig config;
  std::string error;
  if (!read_office_config(env, office_dir, &config, &error)) return {error};
  if (config.deliver_account.empty()) return out;
  const std::string name = config.deliver_account;
  Account who;
  if (!env.account(name, &who)) {
    return {"deliver-account " + name + " in tavimo.conf is no account of this host: create it " +
            "(useradd --system " + name + ") or name the account the mail server runs " +
            "tavimo-deliver as"};
  }
  if (who.uid == 0) {
    out.push_back(
        "deliver-account is root: mail servers refuse to run a delivery agent as "
        "root; make a system account for it");
  }
  std::vector<uint32_t> groups;
  env.groups_of(who, &groups);
  Checker check(env, who, groups);
  const std::string as = "the delivery account " + name;

  const std::string office = office_dir.empty() ? "." : office_dir;
  for (const char* file : {"MAILDATA.DBF", "MAILUSER.NTX"}) {
    const std::string path = in_folder(office_dir, file);
    if (!check.may(path, 4) || !check.may(office, 1)) {
      out.push_back(as + " may not read " + path + ": give it read access (chmod o+r, or " +
                    "setfacl -m u:" + name + ":r " + path + ")");
    }
  }

  const std::string state = in_folder(office_dir, config.deliver_state);
  const FileInfo st = env.stat(state);
  if (st.kind != FileInfo::Kind::kDirectory) {
    out.push_back(as + " has no state folder " + state + ": create it with install -d -o " + name +
                  " -m 700 " + state);
  } else if (st.uid != who.uid || (st.mode & 077) != 0) {
    out.push_back("the state folder " + state + " must belong to " + name +
                  " alone (it lists the messages each user got): chown " + name + " " + state +
                  "; chmod 700 " + state);
  }
  // A log the account cannot write (left by root, say) defers every delivery to its user.
  std::vector<std::string> logs;
  if (st.kind == FileInfo::Kind::kDirectory && env.list_dir(state, &logs)) {
    std::sort(logs.begin(), logs.end());
    for (const std::string& leaf : logs) {
      const std::string path = state + "/" + leaf;
      if (env.stat(path).kind != FileInfo::Kind::kRegular || check.may(path, 6)) continue;
      out.push_back("the state file " + path + " cannot be written by " + name +
                    ", so its user's mail is deferred: chown " + name + " " + path);
    }
  }

  ErrorHandler* errors = nullptr;
  StopGapErrors stop_gap;
  errors = &stop_gap;
  Files files(env, errors);
  for (const UserRow& u : users) {
    if (u.maildir.empty()) continue;
    std::string host;
    if (!files.host_path(in_folder(office_dir, utf8_to_table_text(u.maildir)), &host)) continue;
    if (env.stat(host).kind != FileInfo::Kind::kDirectory) continue;  // reported elsewhere
    const std::string above = check.blocked_above(host);
    if (!above.empty()) {
      out.push_back(as + " cannot reach the mail directory of " + u.name + " through " + above +
                    ": chmod o+x " + above);
    } else if (!check.may(host, 3)) {
      out.push_back(as + " may not create files in the mail directory of " + u.name + " (" + host +
                    "): tavimo-admin protect " + u.name + " gives it the usual rights");
    }
  }
  return out;
}

}  // namespace tavimo
