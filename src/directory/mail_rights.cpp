/*
 * The overload that takes a path only stats the folder and calls the other, which tries an ACL
 * first and mode bits second.
 */
#include "directory/mail_rights.hh"

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace tavimo {

bool make_mail_private(Env& env, int fd, const std::string& dir_host) {
  // O_PATH needs no read right on the folder, which a mere writer may lack.
  int dir = env.open(dir_host.empty() ? "." : dir_host, O_PATH | O_DIRECTORY);
  if (dir < 0) return false;
  const FileInfo folder = env.fstat(dir);
  env.close(dir);
  return make_mail_private(env, fd, folder);
}

bool make_mail_private(Env& env, int fd, const FileInfo& folder) {
  const FileInfo file = env.fstat(fd);
  if (folder.kind != FileInfo::Kind::kDirectory || file.kind != FileInfo::Kind::kRegular) {
    errno = EINVAL;
    return false;
  }
  std::vector<AclEntry> acl = {
      {AclEntry::kUserObj, 6, 0}, {AclEntry::kGroupObj, 0, 0}, {AclEntry::kOther, 0, 0}};
  if (folder.uid != file.uid) {
    // With a mask present, stat shows it as the group bits: 0640, though the group's own entry is
    // 0.
    acl.push_back({AclEntry::kUser, 4, folder.uid});
    acl.push_back({AclEntry::kMask, 4, 0});
  }
  if (env.set_acl(fd, false, acl)) return true;
  // Any other error stays in errno for the caller.
  if (errno != EOPNOTSUPP) return false;
  unsigned mode = 0600;
  if (folder.uid != file.uid) mode = (folder.mode & 02000) ? 0640 : 0644;
  return env.set_mode(fd, mode);
}

}  // namespace tavimo
