/*
 * Turns what the system tells of the post office's mount into advice and faults.
 * file_server_report leaves the report empty for a local file system or one it cannot query, and
 * otherwise hands it to the helper for that kind of server. The helpers put general requirements
 * in `lines`, and in `faults` only what the mount options themselves show to be wrong.
 */
#include "directory/file_server_check.hh"

#include <sstream>

#include "runtime/os/remote_fs.hh"

namespace tavimo {

namespace {

// The value of `name` in comma-separated mount options ("" when absent, "=" for a bare flag).
std::string option(const std::string& options, const std::string& name) {
  // The last occurrence wins: vers=3,vers=4.1 gives "4.1". The "=" in the prefix test keeps a
  // longer option name that merely starts with `name` from matching. An option with nothing after
  // its "=" looks the same as an absent one.
  std::istringstream in(options);
  std::string o, found;
  while (std::getline(in, o, ',')) {
    if (o == name) found = "=";
    if (o.rfind(name + "=", 0) == 0) found = o.substr(name.size() + 1);
  }
  return found;
}

// Adds advice only and never a fault, since it does not look at the mount options.
void glusterfs(FileServerReport& r) {
  r.lines.push_back(
      "GlusterFS: copies on several workstations see each other's changes only with the "
      "volume's client caches off (gluster volume set VOLUME performance.X off for quick-read, "
      "write-behind, stat-prefetch, open-behind, io-cache, read-ahead and readdir-ahead) and "
      "every mount made with --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 "
      "--direct-io-mode=enable --acl; neither can be seen from here, see tavimo-guide(7)");
}

void nfs(const FileSystem& fs, FileServerReport& r) {
  const std::string& o = fs.options;
  r.lines.push_back(
      "NFS: locks must reach the server (NFSv4, or NFSv3 with lockd; no nolock, local_lock=none) "
      "and close-to-open consistency must stay on (no nocto), so that a lock revalidates what "
      "this host cached; actimeo=1 or lower lets new mail show in listings within a second");
  // A bare flag comes back as "=", so a result that is not empty means the flag is set.
  if (!option(o, "nolock").empty())
    r.faults.push_back("NFS mounted with nolock: locks stay on each workstation");
  std::string local = option(o, "local_lock");
  // An absent local_lock is no fault; a value such as flock, posix or all is.
  if (!local.empty() && local != "none")
    r.faults.push_back("NFS mounted with local_lock=" + local +
                       ": those locks stay on each workstation");
  if (!option(o, "nocto").empty())
    r.faults.push_back("NFS mounted with nocto: changes from other workstations may be missed");
  std::string vers = option(o, "vers");
  // Only the start is compared, so 3 and 3.0 both get the line while 4.2, or no vers option, gets
  // none.
  if (vers.rfind("2", 0) == 0 || vers.rfind("3", 0) == 0)
    r.lines.push_back("NFS version " + vers + ": NFSv4 carries locks itself, without lockd");
}

void smb(const FileSystem& fs, FileServerReport& r) {
  const std::string& o = fs.options;
  r.lines.push_back(
      "SMB/CIFS: byte-range locks must reach the server (no nobrl) and the cache mode must be "
      "strict (cache=strict, the default) or none, so that reads after a lock come from the "
      "server; SMB3 (vers=3.0 or later)");
  if (!option(o, "nobrl").empty())
    r.faults.push_back("SMB mounted with nobrl: locks stay on each workstation");
  std::string cache = option(o, "cache");
  // cache=strict, cache=none and a mount without the option all pass.
  if (cache == "loose")
    r.faults.push_back("SMB mounted with cache=loose: reads may be stale after a lock");
  std::string vers = option(o, "vers");
  // 1.0 and 2.1 get this line, 3.1.1 does not; an old version is a remark here, not a fault.
  if (vers.rfind("1", 0) == 0 || vers.rfind("2", 0) == 0)
    r.lines.push_back("SMB version " + vers + ": SMB3 keeps caches coherent through leases");
}

}  // namespace

FileServerReport file_server_report(Env& env, const std::string& dir) {
  FileServerReport r;
  FileSystem fs;
  if (!env.file_system(dir.empty() ? "." : dir, &fs)) return r;
  const RemoteFs kind = remote_fs(fs.magic);
  const std::string type = fs.type.empty() ? "unknown type" : fs.type;
  // A local file system needs nothing of this: the report stays as it was.
  if (kind == RemoteFs::kNone) return r;
  // GlusterFS is told by its type string and tested before `kind`, but it gets this far only when
  // remote_fs() counts its magic number as remote.
  const bool gluster = type == "fuse.glusterfs";
  std::string name = gluster ? "GlusterFS (FUSE)" : remote_fs_name(kind);
  r.lines.push_back("file system: " + name + ", " + type +
                    (fs.source.empty() ? "" : " from " + fs.source) +
                    ", shared with other workstations");
  if (gluster) {
    glusterfs(r);
  } else if (kind == RemoteFs::kNfs) {
    nfs(fs, r);
  } else if (kind == RemoteFs::kSmb) {
    smb(fs, r);
  } else {
    r.lines.push_back(
        "FUSE: whether copies on other workstations see each other's changes after "
        "a lock depends on this file system's own caches, which cannot be seen "
        "from here");
  }
  return r;
}

}  // namespace tavimo
