/*
 * Maps a folder and component to the name found on disk, stamped with the folder's device, inode
 * and modification time. get() returns an entry unchecked, and holds() compares its stamp with a
 * current stat. keep() adds or overwrites entries, sweeping first when the map is full, which can
 * invalidate pointers from get().
 */
#include "runtime/os/lookup_cache.hh"

#include <limits>

#include "runtime/os/folder_cache.hh"

namespace tavimo {

namespace {

// The folders a session walks again are few; a send to everybody passes each recipient's
// folder once.
constexpr size_t kMaxEntries = 1024;

}  // namespace

// The NUL, which no path contains, keeps "a" + "bc" apart from "ab" + "c".
std::string LookupCache::key(const std::string& dir, const std::string& comp) {
  std::string k;
  k.reserve(dir.size() + 1 + comp.size());
  k += dir;
  k += '\0';
  k += comp;
  return k;
}

LookupCache::Entry* LookupCache::get(const std::string& dir, const std::string& comp) {
  auto it = entries_.find(key(dir, comp));
  if (it == entries_.end()) return nullptr;
  it->second.used = true;
  return &it->second;
}

bool LookupCache::holds(Entry* e, const FileInfo& folder, int64_t now) {
  if (folder.kind != FileInfo::Kind::kDirectory || e->dev != folder.dev || e->ino != folder.ino ||
      e->mtime_ns != folder.mtime_ns) {
    e->checked_at = std::numeric_limits<int64_t>::min();
    // Spoils the stamp, so a folder whose old time is later restored does not revive the entry.
    e->mtime_ns = std::numeric_limits<int64_t>::min();
    return false;
  }
  e->checked_at = now;
  return true;
}

void LookupCache::keep(const std::string& dir, const FileInfo& folder, const std::string& comp,
                       const std::string& found, int64_t looked_at, int64_t settle_ns) {
  // With a settle time of 2 s, a change at 10 s looked at by 12 s is refused; so is a modification
  // time in the future.
  if (folder.kind != FileInfo::Kind::kDirectory || looked_at - folder.mtime_ns <= settle_ns) return;
  if (entries_.size() >= kMaxEntries) sweep();
  entries_[key(dir, comp)] =
      Entry{folder.dev, folder.ino, folder.mtime_ns, found, looked_at, false};
}

void LookupCache::sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  if (entries_.size() >= kMaxEntries) entries_.clear();
}

}  // namespace tavimo
