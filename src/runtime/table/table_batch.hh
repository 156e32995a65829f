// Append batches that are not yet published. A batch is written past the record count while
// the header marks an unfinished transaction; readers ignore what lies past the count, and
// the index may already name it. If the writer dies before publishing, the next writer drops
// the batch: the file is trimmed to the count and the index is rebuilt without it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/table/ntx.hh"
#include "runtime/table/table_file.hh"

namespace tavimo {

struct TableBatch : TableFile {
  using TableFile::TableFile;

  // Told the records of a batch just before they are dropped.
  std::function<void(const std::vector<std::string>&)> discard_told;

  // The header marks an unfinished transaction (false when the mark cannot be read).
  bool unfinished();
  // Sets or clears that mark; "write error" when it cannot be written.
  void set_unfinished(bool on);
  // The whole records that lie past the record count, in order.
  std::vector<std::string> past_count();
  // Drops what lies past the record count: trims the file, rebuilds the index when it may
  // name such records (`index_touched`), then clears the mark; `discard_told` hears of the
  // records first. Needs the append lock or an exclusive open. A failed write or trim is
  // "write error", the mark is then left set so the next writer tries again.
  void discard_unpublished(bool index_touched);
  // Writes over the index file in place a fresh index of every record plus the `count`
  // record images at `images` (to be records `first` on), with the change counter one past the old
  // one (so other copies re-read it), and attaches it. Needs the exclusive index lock. A key the
  // index cannot hold is "index file corrupted", a failed write "write error".
  void rewrite_index(const char* images = nullptr, size_t count = 0, uint32_t first = 0);
};

}  // namespace tavimo
