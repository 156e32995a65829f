#include "runtime/os/remote_fs.hh"

#include <cerrno>

namespace tavimo {

RemoteFs remote_fs(uint64_t magic) {
  switch (magic) {
    case 0x65735546:  // FUSE: GlusterFS, sshfs, ...
      return RemoteFs::kFuse;
    case 0x6969:  // NFS, any version
      return RemoteFs::kNfs;
    case 0x517B:      // the old smbfs
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb3
      return RemoteFs::kSmb;
    default:
      return RemoteFs::kNone;
  }
}

const char* remote_fs_name(RemoteFs fs) {
  switch (fs) {
    case RemoteFs::kFuse:
      return "FUSE";
    case RemoteFs::kNfs:
      return "NFS";
    case RemoteFs::kSmb:
      return "SMB/CIFS";
    case RemoteFs::kNone:
      break;
  }
  return "";
}

bool server_not_answering(int error) {
  return error == ENOTCONN || error == EIO || error == ESTALE;
}

}  // namespace tavimo
