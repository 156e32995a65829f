// The folder listings behind case-insensitive name lookup, kept for the session: a folder is
// listed once and listed again only when its inode or modification time moved. A listing
// taken while the folder's last change was recent is not kept, because a change in the same
// tick of the file system's clock would leave the modification time where it was.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/os/env.hh"

namespace tavimo {

class FolderCache {
 public:
  explicit FolderCache(Env& env) : env_(env) {}
  ~FolderCache() { release(); }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The names in the folder `dir` (a host path, `info` its stat) equal to `name` without
  // regard to case, in no particular order. false when the folder cannot be listed. Without
  // `keep`, a listing taken for this lookup is not kept.
  bool matches(const std::string& dir, const FileInfo& info, const std::string& name,
               std::vector<std::string>* out, bool keep = true);
  // The folder `dir` as listed by the last matches() without `keep`, open (O_RDONLY |
  // O_DIRECTORY): the caller owns the descriptor; -1 when that was another folder. A new
  // mail is written relative to the very folder whose names were checked, opened once.
  int take_open(const std::string& dir);
  // The hidden temporaries (is_hidden_temporary) that listing showed; usually none.
  const std::vector<std::string>& hidden_listed() const { return hidden_; }

  // The same from a listing already kept for the folder as it is now, never listing it;
  // false when none is kept.
  bool kept_matches(const std::string& dir, const FileInfo& info, const std::string& name,
                    std::vector<std::string>* out);

  // How many times a folder was actually listed (for tests and benchmarks).
  uint64_t listings() const { return listings_; }

  // How recent a change may be before a listing taken after it is not trusted: coarse file
  // system clocks, and servers whose times are kept to one or two seconds.
  static constexpr int64_t kSettleNs = 2'000'000'000;
  // The same for this host's own disk file systems (ext4, XFS, Btrfs, tmpfs), whose times
  // come from the kernel's clock at most a tick behind: a busy folder such as /tmp, changed
  // every second by somebody, would otherwise be listed again for every lookup through it.
  static constexpr int64_t kLocalSettleNs = 100'000'000;

  // The settle time of the file system that holds the folder `dir` (`info` its stat), asked
  // of the system once per device; kSettleNs whatever the file system when the folder's time
  // is in whole seconds.
  int64_t settle_ns(const std::string& dir, const FileInfo& info);
  // Whether the folder `dir` (`info` its stat) lies on a file system that other hosts share
  // (remote_fs), asked of the system once per device.
  bool on_file_server(const std::string& dir, uint64_t dev);

 private:
  struct Listing {
    uint64_t dev = 0, ino = 0;
    int64_t mtime_ns = 0;
    std::vector<std::string> names;
    // Open addressing over names by folded hash, 0 empty; none for a small listing.
    std::vector<uint32_t> slots;
    bool used = false;  // looked up again since kept or since the last sweep
  };
  // Makes room: drops the listings not used since the last sweep (a send to everybody lists
  // each recipient's folder once), or all of them when that is not enough.
  void sweep(size_t incoming_names);
  static void build_index(Listing* l);
  static void find(const Listing& l, const std::string& name, std::vector<std::string>* out);
  // Listings with fewer names get no index.
  static constexpr size_t kIndexedFromNames = 32;
  void release();
  std::vector<std::string> scratch_, hidden_;
  std::string open_dir_;  // the folder last listed without keeping, open as open_fd_
  int open_fd_ = -1;      // a listing not kept
  std::unordered_map<std::string, Listing> folders_;
  struct Device {
    int64_t settle_ns = kSettleNs;
    bool remote = false;
  };
  const Device& device(const std::string& dir, uint64_t dev);
  std::unordered_map<uint64_t, Device> devices_;
  size_t cached_names_ = 0;
  uint64_t listings_ = 0;
  Env& env_;
};

}  // namespace tavimo
