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

}  // namespace tavimo
