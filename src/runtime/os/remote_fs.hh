// File systems that other hosts share, told apart by statfs(2)'s magic number: copies of the
// program on several workstations meet there, and what this host caches of a file may be
// stale.
#pragma once

#include <cstdint>

namespace tavimo {

enum class RemoteFs { kNone, kFuse, kNfs, kSmb };

RemoteFs remote_fs(uint64_t magic);
// "FUSE", "NFS", "SMB/CIFS"; "" for kNone.
const char* remote_fs_name(RemoteFs fs);

// Whether a file call's errno says that the file server itself is gone (or has lost the
// quorum of its copies): ENOTCONN, EIO or ESTALE, whatever the folder or file asked for.
bool server_not_answering(int error);

}  // namespace tavimo
