/*
 * Sets and checks the rights that keep mail private. protect_mailbox gives a mail directory its
 * owner, mode and ACLs, while RightsCheck reports directories that depart from them. Its
 * table_file and mailbox each judge their own object, then pass the parent to folders_above, which
 * climbs to the root. Findings pile up in one list, and exposed_ records whether any of them opens
 * mail to others. table_file has to come before mailbox, because the group it notes in
 * maintainers_ excuses only folders visited afterwards.
 */
#include "directory/mailbox_rights.hh"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "directory/mail_rights.hh"
#include "directory/postoffice.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// The mask drops the file type but keeps the sticky and set-ID bits: 01733 prints as 1733, 0700 as
// 0700.
std::string octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// The parent of "/" is "/" again, so a loop that climbs with this needs its own stop.
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string account_name(Env& env, uint32_t uid) {
  Account a;
  return env.account_of(uid, &a) ? a.name : "uid " + std::to_string(uid);
}

// Both the entry and the mask must hold the read bit: rights 7 under mask 3 do not read.
bool reads(const AclEntry& e, unsigned mask) {
  return (e.perm & mask & 4) != 0;
}

// The mask of an ACL (all rights when it has none).
unsigned acl_mask(const std::vector<AclEntry>& acl) {
  for (const AclEntry& e : acl) {
    if (e.tag == AclEntry::kMask) return e.perm;
  }
  return 7;
}

// Whether anybody besides `owner` (and the file's own writer) may read under the ACL.
bool others_read(const std::vector<AclEntry>& acl, uint32_t owner) {
  const unsigned mask = acl_mask(acl);
  // The mask is applied to named users and to groups but not to the entry for others, which POSIX
  // ACLs exempt from it.
  for (const AclEntry& e : acl) {
    if ((e.tag == AclEntry::kUser && e.id != owner && reads(e, mask)) ||
        (e.tag == AclEntry::kGroup && reads(e, mask)) ||
        (e.tag == AclEntry::kGroupObj && reads(e, mask)) ||
        (e.tag == AclEntry::kOther && (e.perm & 4))) {
      return true;
    }
  }
  return false;
}

// Only a named entry counts. In a default ACL the kUserObj entry goes to whoever creates the file,
// not to the mailbox's owner.
bool owner_reads(const std::vector<AclEntry>& acl, uint32_t owner) {
  const unsigned mask = acl_mask(acl);
  for (const AclEntry& e : acl) {
    if (e.tag == AclEntry::kUser && e.id == owner && reads(e, mask)) return true;
  }
  return false;
}

const char kNoAcls[] =
    " keeps no ACLs, which private mail needs; put the mail directories on a file system that "
    "does (ext4, XFS, Btrfs, tmpfs), or mount it with the acl option";

}  // namespace

// An account given by name must exist, or this throws. Without one, the user name is tried in
// lower case and then as written, so ANN finds ann first; the last resort is the account running
// the program, named by its number if it has no entry.
Account mailbox_owner(Env& env, const std::string& owner, const std::string& user_name) {
  Account a;
  if (!owner.empty()) {
    if (env.account(owner, &a)) return a;
    throw AdminError("there is no account " + owner +
                     " on this host; create it first (for example useradd " + owner +
                     ") or name an existing account with --owner");
  }
  if (env.account(lower(user_name), &a) || env.account(user_name, &a)) return a;
  if (env.account_of(env.user_id(), &a)) return a;
  a.uid = env.user_id();
  a.name = "uid " + std::to_string(a.uid);
  return a;
}

// Every failure throws AdminError. A mail directory made by this call is then removed again, but
// one that existed before keeps the changes made so far, and new folders above it stay.
void protect_mailbox(Env& env, const std::string& host, const Account& owner, bool files_too) {
  const uint32_t self = env.user_id();
  // Giving a folder away takes root; anybody else can only protect a directory for their own
  // account.
  if (self != 0 && owner.uid != self) {
    throw AdminError("only root can give the mail directory " + host + " to " + owner.name +
                     "; run tavimo-admin as root");
  }
  bool made = false;
  FileInfo info = env.stat(host);
  if (info.kind == FileInfo::Kind::kMissing) {
    // Folders above the mail directory are made as for mkdir -p.
    for (size_t slash = host.find('/', 1); slash != std::string::npos;
         slash = host.find('/', slash + 1)) {
      // The search starts at 1 to skip a leading slash: /srv/mail/ann yields /srv and /srv/mail,
      // and the last part is made below with tighter rights.
      std::string prefix = host.substr(0, slash);
      if (env.stat(prefix).kind == FileInfo::Kind::kMissing && !env.make_dir(prefix, 0755)) {
        throw AdminError("cannot create the folder " + prefix + ": " + std::strerror(errno));
      }
    }
    // Made closed to everybody else, so nobody gets in before the final rights are set.
    if (!env.make_dir(host, 0700)) {
      throw AdminError("cannot create the mail directory " + host + ": " + std::strerror(errno));
    }
    made = true;
  } else if (info.kind != FileInfo::Kind::kDirectory) {
    throw AdminError(host + " is not a folder");
  }
  // Rights are set through a descriptor of the folder, so that nobody can swap a link in
  // under the name meanwhile.
  int fd = env.open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) throw AdminError("cannot open " + host + ": " + std::strerror(errno));
  // Always throws, so nothing after a call to it, or to `failed`, runs.
  auto fail = [&](const std::string& why) {
    env.close(fd);
    if (made) env.remove(host);
    throw AdminError(why);
  };
  // The message takes its text from errno before fail() closes the descriptor, which could change
  // errno.
  auto failed = [&](const std::string& what) {
    if (errno == EOPNOTSUPP) fail("the file system of " + host + kNoAcls);
    fail("cannot " + what + " " + host + ": " + std::strerror(errno));
  };
  if (self == 0 && !env.set_owner(fd, owner.uid, owner.gid)) failed("give " + owner.name);
  // Only the owner lists; everybody may drop files in; nobody removes what others dropped.
  const std::vector<AclEntry> access = {
      {AclEntry::kUserObj, 7, 0}, {AclEntry::kGroupObj, 3, 0}, {AclEntry::kOther, 3, 0}};
  // Comes before the mode: this drops any old mask, and with a mask in place the mode's group bits
  // would change the mask instead of the group's entry.
  if (!env.set_acl(fd, false, access)) failed("set the rights of");
  // Adds the sticky bit (01000), which an ACL cannot carry; the 733 repeats the access entries.
  if (!env.set_mode(fd, 01733)) failed("set the rights of");
  // Every file made in it: its writer keeps its rights, the owner reads, nobody else.
  const std::vector<AclEntry> inherited = {{AclEntry::kUserObj, 7, 0},
                                           {AclEntry::kUser, 5, owner.uid},
                                           {AclEntry::kGroupObj, 0, 0},
                                           {AclEntry::kMask, 5, 0},
                                           {AclEntry::kOther, 0, 0}};
  // A message created with mode 0640 narrows these entries: the mask goes from 5 to 4, so the
  // mailbox owner is left with read, and the writer's 7 becomes 6.
  if (!env.set_acl(fd, true, inherited)) failed("set the default ACL of");
  if (files_too) {
    std::vector<std::string> names;
    env.list_dir(host, &names);
    for (const std::string& n : names) {
      // Opened relative to the folder's descriptor, never through a link, and without hanging on a
      // FIFO. Entries that cannot be opened are left as they are.
      int f = env.open_at(fd, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (f < 0) continue;
      // Looks up the folder's owner afresh to decide who may read, so it must run after set_owner
      // above.
      if (env.fstat(f).kind == FileInfo::Kind::kRegular && !make_mail_private(env, f, host)) {
        std::string why =
            "cannot set the rights of " + host + "/" + n + ": " + std::strerror(errno);
        env.close(f);
        fail(why);
      }
      env.close(f);
    }
  }
  env.close(fd);
}

// Once true, exposed_ stays true, whatever harmless findings follow.
void RightsCheck::add(const std::string& line, bool exposes) {
  findings_.push_back(line);
  exposed_ = exposed_ || exposes;
}

void RightsCheck::table_file(const std::string& host) {
  FileInfo info = env_.stat(host);
  if (info.kind == FileInfo::Kind::kMissing) return;
  if (info.mode & 0002) {
    add(host + ": writable by everyone, so anybody can change where mail goes; fix: chmod o-w " +
            host + " (leave it when every account is meant to maintain the user table)",
        false);
  }
  // A group that may write the table can already change where anybody's mail goes: a folder
  // it may write, above the table or a mail directory, gives it no more than that.
  if (!table_seen_ && (info.mode & 0020)) maintainers_ = info.gid;
  // The first table file that exists settles the group: a later one that is group-writable no
  // longer changes maintainers_.
  table_seen_ = true;
  // The table's owner is passed as trusted: owning a folder above gives that account no power over
  // the table it lacks already.
  folders_above(parent_of(host), "the user table", info.uid);
}

void RightsCheck::mailbox(const std::string& user, const std::string& host) {
  const std::string protect = "tavimo-admin protect " + user;
  FileInfo d = env_.stat(host);
  if (d.kind == FileInfo::Kind::kMissing) {
    add(host + ": the mail directory of " + user + " is missing; fix: " + protect +
            " --owner ACCOUNT",
        false);
    // The tests further down need a real folder, so this case checks the folders above and stops.
    folders_above(parent_of(host), "the mail directory of " + user);
    return;
  }
  if (d.kind != FileInfo::Kind::kDirectory) {
    // A link counts as exposing mail only when an account other than root owns it, since that
    // account could point it elsewhere.
    add(host + ": the mail directory of " + user +
            " is not a folder (a link can be pointed elsewhere by whoever owns it); fix: "
            "replace it by the folder itself and run " +
            protect,
        d.kind == FileInfo::Kind::kSymlink && d.uid != 0);
    folders_above(parent_of(host), "the mail directory of " + user);
    return;
  }
  Account owner;
  if (!env_.account_of(d.uid, &owner)) {
    add(host + ": owned by uid " + std::to_string(d.uid) +
            ", which is no account; fix: " + protect + " --owner ACCOUNT",
        false);
  } else if (d.uid == 0 && lower(user) != "root") {
    add(host + ": owned by root, so " + user + " cannot read the mail; fix: " + protect +
            " --owner ACCOUNT",
        false);
  }
  std::vector<AclEntry> access;
  env_.get_acl(host, false, &access);
  // 0044 is read for group or others. The 01733 that protect_mailbox sets has neither; 0755 has
  // both and is reported.
  if ((d.mode & 0044) || (!access.empty() && others_read(access, d.uid))) {
    add(host + ": others may list the mail directory (mode " + octal(d.mode) + "); fix: " + protect,
        true);
  }
  // 01733 passes although others may write, because the sticky bit stops them from removing files
  // that are not theirs; 0777 is reported.
  if ((d.mode & 0022) && !(d.mode & 01000)) {
    add(host + ": others may remove or replace the mail in it (mode " + octal(d.mode) +
            ", not sticky); fix: " + protect,
        true);
  }
  std::vector<AclEntry> inherited;
  // A failed call and an empty list mean different things: the first is sorted by errno, the
  // second says that the folder has no default ACL.
  if (!env_.get_acl(host, true, &inherited)) {
    if (errno == EOPNOTSUPP) {
      add(host + ": the file system" + kNoAcls + "; until then mail in it is readable by others",
          true);
    } else {
      add(host + ": cannot read its default ACL (" + std::strerror(errno) + "); fix: " + protect,
          true);
    }
  } else if (inherited.empty()) {
    add(host +
            ": no default ACL, so files that other programs put in it are readable by "
            "others; fix: " +
            protect,
        true);
  } else {
    // The two tests are independent and may both report. Only the first marks mail as exposed; the
    // second means that its owner is shut out.
    if (others_read(inherited, d.uid)) {
      add(host + ": its default ACL lets others read new mail; fix: " + protect, true);
    }
    if (!owner_reads(inherited, d.uid)) {
      add(host + ": its default ACL does not let " + account_name(env_, d.uid) +
              " read new mail; fix: " + protect,
          false);
    }
  }
  folders_above(parent_of(host), "the mail directory of " + user, d.uid);
}

void RightsCheck::folders_above(const std::string& host, const std::string& what,
                                uint32_t trusted) {
  std::error_code ec;
  // Normalizing works on the text alone and resolves no links, so a link on the way is still there
  // to be tested. Trailing slashes go, because the parent of /srv/mail/ would come out as
  // /srv/mail.
  std::string path = std::filesystem::absolute(host, ec).lexically_normal().string();
  if (ec || path.empty()) return;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (;;) {
    // The trusted uid is part of the key, as a folder that is fine for one owner may be a finding
    // for another. A known key ends the climb, since the folders above it were covered the first
    // time.
    const std::string key = path + "\n" + std::to_string(trusted);
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return;
    seen_.push_back(key);
    FileInfo info = env_.stat(path);
    if (info.kind == FileInfo::Kind::kSymlink && info.uid != 0 && info.uid != trusted) {
      add(path + ": a symbolic link owned by " + account_name(env_, info.uid) +
              ", who can point it elsewhere and so capture " + what + "; fix: chown -h root " +
              path,
          true);
    } else if (info.kind == FileInfo::Kind::kDirectory) {
      const bool sticky = (info.mode & 01000) != 0;
      Account group_owner;
      // Group write is passed over when the group is root's or the primary group of the folder's
      // owner.
      const bool private_group =
          info.gid == 0 || (env_.account_of(info.uid, &group_owner) && group_owner.gid == info.gid);
      const bool maintainers = maintainers_ && *maintainers_ == info.gid;
      // 0777 is reported and 01777 is not: in a sticky folder, others cannot rename or remove
      // entries they do not own.
      if ((info.mode & 0002) && !sticky) {
        add(path + ": writable by everyone and not sticky, so anybody can replace " + what +
                "; fix: chmod o-w " + path + " (or chmod +t " + path + ")",
            true);
      } else if ((info.mode & 0020) && !sticky && !private_group && !maintainers) {
        add(path + ": writable by its group and not sticky, so the group can replace " + what +
                "; fix: chmod g-w " + path + " (or chmod +t " + path + ")",
            true);
      }
      // Tested apart from the write bits, because a folder's owner can change its mode at will and
      // the sticky bit does not hold the owner back.
      if (info.uid != 0 && info.uid != trusted) {
        add(path + ": owned by " + account_name(env_, info.uid) + ", who can replace " + what +
                "; fix: chown root " + path,
            true);
      }
    }
    if (path == "/") return;
    path = parent_of(path);
  }
}

}  // namespace tavimo
