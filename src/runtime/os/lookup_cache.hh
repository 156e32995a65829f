// Which name on disk a folder's component was found as, kept while the folder stays
// unchanged, so that a path walked again (every copy of a send to everybody walks the
// office's folders) is checked with one stat per folder instead of a lookup per name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/os/env.hh"

namespace tavimo {

class LookupCache {
 public:
  struct Entry {
    uint64_t dev = 0, ino = 0;
    int64_t mtime_ns = 0;
    std::string found;
    int64_t checked_at = 0;  // when the folder was last seen unchanged (epoch_ns)
    bool used = false;       // found again since kept or since the last sweep
  };

  // What `comp` was found as in the folder `dir` (a host path), or nullptr; see holds().
  Entry* get(const std::string& dir, const std::string& comp);
  // Whether `e` still holds for the folder's stat as of `now`; marks it checked then, or
  // never to be trusted again when the folder has changed.
  static bool holds(Entry* e, const FileInfo& folder, int64_t now);
  // Keeps what `comp` was found as in `dir`. `looked_at` is the clock (epoch_ns) read before
  // the lookup: a folder changed less than `settle_ns` (FolderCache::settle_ns) before that
  // is not kept, since a change within the same tick of the file system's clock leaves its
  // time as it was.
  void keep(const std::string& dir, const FileInfo& folder, const std::string& comp,
            const std::string& found, int64_t looked_at, int64_t settle_ns);

 private:
  // Makes room: drops the entries not found again since the last sweep (each recipient's
  // folder of a send to everybody), or all of them when that is not enough.
  void sweep();
  static std::string key(const std::string& dir, const std::string& comp);
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tavimo
