#include "runtime/os/folder_cache.hh"

#include <fcntl.h>

#include <cctype>

#include "runtime/os/files.hh"
#include "runtime/os/remote_fs.hh"

namespace tavimo {

namespace {

// Enough for the largest office's mail folder and then some; beyond it, or beyond so many
// folders, the cache makes room rather than grow without end during a send to everybody.
constexpr size_t kMaxCachedNames = 300'000;
constexpr size_t kMaxCachedFolders = 512;

// The cast matters: std::tolower is undefined for negative values, which bytes from 0x80 up become
// where char is signed.
unsigned char fold(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

// Hashes folded bytes, so "Memo" and "MEMO" start probing at the same slot; it must fold exactly
// as same_folded does.
uint64_t folded_hash(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (char c : s) {
    h ^= fold(c);
    h *= 1099511628211ULL;
  }
  return h;
}

bool same_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

void FolderCache::build_index(Listing* l) {
  // A small folder (each recipient's, in a send to everybody) is searched name by name.
  if (l->names.size() < kIndexedFromNames) return;
  // A power of two lets a mask replace the modulo, and at least twice as many slots as names
  // leaves empty ones to end each probe. 1,000 names get 2,048 slots.
  size_t size = 16;
  while (size < l->names.size() * 2) size *= 2;
  l->slots.assign(size, 0);
  for (size_t i = 0; i < l->names.size(); ++i) {
    size_t at = folded_hash(l->names[i]) & (size - 1);
    while (l->slots[at] != 0) at = (at + 1) & (size - 1);
    // Stored one too high, because 0 marks an empty slot.
    l->slots[at] = static_cast<uint32_t>(i + 1);
  }
}

// Each device number is classified once, through the first folder asked about; a folder that
// cannot be opened leaves the defaults in place.
const FolderCache::Device& FolderCache::device(const std::string& dir, uint64_t dev) {
  auto it = devices_.find(dev);
  if (it != devices_.end()) return it->second;
  Device d;
  const int fd = env_.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    const uint64_t magic = env_.fs_magic(fd);
    switch (magic) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // Btrfs
      case 0x01021994:  // tmpfs
        d.settle_ns = kLocalSettleNs;
        break;
      default:
        break;
    }
    d.remote = remote_fs(magic) != RemoteFs::kNone;
    env_.close(fd);
  }
  return devices_.emplace(dev, d).first->second;
}

int64_t FolderCache::settle_ns(const std::string& dir, const FileInfo& info) {
  // A time in whole seconds was set by hand or kept by a coarse clock: no tick is known.
  if (info.mtime_ns % 1'000'000'000 == 0) return kSettleNs;
  return device(dir, info.dev).settle_ns;
}

bool FolderCache::on_file_server(const std::string& dir, uint64_t dev) {
  return device(dir, dev).remote;
}

bool FolderCache::kept_matches(const std::string& dir, const FileInfo& info,
                               const std::string& name, std::vector<std::string>* out) {
  out->clear();
  hidden_.clear();
  auto it = folders_.find(dir);
  if (it == folders_.end() || it->second.dev != info.dev || it->second.ino != info.ino ||
      it->second.mtime_ns != info.mtime_ns)
    return false;
  it->second.used = true;
  find(it->second, name, out);
  return true;
}

// Hands the descriptor over: the caller must close it, and a second call gets -1.
int FolderCache::take_open(const std::string& dir) {
  if (open_fd_ < 0 || open_dir_ != dir) return -1;
  const int fd = open_fd_;
  open_fd_ = -1;
  return fd;
}

void FolderCache::release() {
  if (open_fd_ >= 0) env_.close(open_fd_);
  open_fd_ = -1;
}

bool FolderCache::matches(const std::string& dir, const FileInfo& info, const std::string& name,
                          std::vector<std::string>* out, bool keep) {
  out->clear();
  auto it = folders_.find(dir);
  const bool kept = it != folders_.end() && it->second.dev == info.dev &&
                    it->second.ino == info.ino && it->second.mtime_ns == info.mtime_ns;
  if (!kept && !keep) {
    ++listings_;
    release();
    const int fd = env_.open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || !env_.list_open_dir(fd, &scratch_)) {
      if (fd >= 0) env_.close(fd);
      return false;
    }
    open_dir_ = dir;
    open_fd_ = fd;
    hidden_.clear();
    for (const std::string& n : scratch_) {
      if (same_folded(n, name)) out->push_back(n);
      if (n[0] == '.' && is_hidden_temporary(n)) hidden_.push_back(n);
    }
    return true;
  }
  if (!kept) {
    if (it != folders_.end()) {
      cached_names_ -= it->second.names.size();
      folders_.erase(it);
    }
    Listing l;
    l.dev = info.dev;
    l.ino = info.ino;
    l.mtime_ns = info.mtime_ns;
    // The clock is read before listing: every change after this moment gets a later time.
    const int64_t listed_at = env_.epoch_ns();
    ++listings_;
    if (!env_.list_dir(dir, &l.names)) return false;
    build_index(&l);
    if (listed_at - info.mtime_ns > settle_ns(dir, info)) {
      if (cached_names_ + l.names.size() > kMaxCachedNames || folders_.size() >= kMaxCachedFolders)
        sweep(l.names.size());
      cached_names_ += l.names.size();
      it = folders_.emplace(dir, std::move(l)).first;
    } else {
      // Too fresh to keep: it answers this lookup only.
      find(l, name, out);
      return true;
    }
  }
  if (kept) it->second.used = true;
  find(it->second, name, out);
  return true;
}

// Listings used since the last sweep survive once with their mark cleared; the rest go. If that
// frees too little, as when all 512 folders were in use, everything is dropped.
void FolderCache::sweep(size_t incoming_names) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
    } else {
      cached_names_ -= it->second.names.size();
      it = folders_.erase(it);
    }
  }
  if (cached_names_ + incoming_names > kMaxCachedNames || folders_.size() >= kMaxCachedFolders) {
    folders_.clear();
    cached_names_ = 0;
  }
}

void FolderCache::find(const Listing& l, const std::string& name, std::vector<std::string>* out) {
  if (l.slots.empty()) {
    for (const std::string& n : l.names)
      if (same_folded(n, name)) out->push_back(n);
    return;
  }
  const size_t mask = l.slots.size() - 1;
  // Runs on to an empty slot rather than stopping at the first match, since names differing only
  // in case share one probe chain and all must be reported.
  for (size_t at = folded_hash(name) & mask; l.slots[at] != 0; at = (at + 1) & mask) {
    const std::string& n = l.names[l.slots[at] - 1];
    if (same_folded(n, name)) out->push_back(n);
  }
}

}  // namespace tavimo
