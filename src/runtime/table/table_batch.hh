// Changes under way. Every change that touches the index (an append, a batch of appends, a
// changed key, a rebuild in place) is made under the append lock with the header's
// transaction byte set: records past the record count are not yet published, and the index
// may name them or be half written. A writer that dies leaves the mark with nobody holding
// the append lock; the next copy that takes it mends what was left: the file is trimmed to
// the count and the index is built anew from the table, which is the truth.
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

  // The values of the mark: a change under way, or (set by a reader that mended the index
  // after a writer died) records past the count still to be dropped by the next writer.
  static constexpr uint8_t kUnderWay = 1;
  static constexpr uint8_t kLeftOver = 2;
  // The mark (0 when it cannot be read).
  uint8_t mark();
  // The header marks a change under way or left over (false when the mark cannot be read).
  bool unfinished() { return mark() != 0; }
  // Sets or clears that mark; "write error" when it cannot be written.
  void set_unfinished(bool on);
  // Sets the mark and flushes it, so that it is on disk before anything it covers.
  void begin_change();
  // Flushes what the change wrote (table and index), then clears the mark.
  void end_change();
  // The whole records that lie past the record count, in order.
  std::vector<std::string> past_count();
  // Drops what lies past the record count: trims the file, rebuilds the index when it may
  // name such records or be half written (`index_touched`), then clears the mark;
  // `discard_told` hears of the records first. Needs the append lock or an exclusive open. A
  // failed write or trim is "write error", the mark is then left set so the next writer tries
  // again.
  void discard_unpublished(bool index_touched);
  // What a reader does with a dead writer's change when it cannot tell the records past the
  // count to whoever made folders for them: builds the index anew from the published records
  // and leaves those records, marked, for the next writer to drop. Needs the append lock.
  void rebuild_keeping_unpublished();
  // Writes over the index file in place a fresh index of every record plus the keys in
  // `added` (back to back, of records `first` on, not yet counted), with the change counter
  // one past the old one (so other copies re-read it), and attaches it. Needs the exclusive index
  // lock and the mark set. A key the index cannot hold is "index file corrupted", a failed write
  // "write error".
  void rewrite_index(const std::string& added = {}, uint32_t first = 0);
};

}  // namespace tavimo
