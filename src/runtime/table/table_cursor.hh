// Where a Table stands and the bytes of the record there: moving to the top, the bottom or
// one step, in index order when an index is attached, else in record order, skipping records
// the settings hide. Each move first re-reads the record count, so it sees records that other
// copies appended; index entries of a batch not yet published are passed over. Damage found
// on the way is a database error (see TableFile and with_index).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "runtime/table/ntx.hh"
#include "runtime/table/table_lock_protocol.hh"

namespace tavimo {

struct TableCursor : TableLockProtocol {
  using TableLockProtocol::TableLockProtocol;

  // The position: a record number (reccount + 1 at the end) and its bytes ("" at the end).
  uint32_t recno = 0;
  bool at_eof = true;
  bool at_bof = true;
  std::string rec;
  // In index order, the key of the entry we stand on: the next step starts from it, so that
  // a scan only ever moves forward through the index even when a record disagrees with it.
  std::string cur_key;

  // A forward scan in index order reads ahead: the entries after (ahead_key, ahead_recno),
  // taken under one index lock after one re-check of the count and the index header, with
  // their records read in runs. Trusted for kAheadEntries entries and kAheadNs at most, so a
  // scan still sees what other copies commit, a little later than one step at a time.
  static constexpr size_t kAheadEntries = 64;
  static constexpr int64_t kAheadNs = 20'000'000;
  // On a file server one refill costs several round trips, each longer than kAheadNs: there
  // a second, no longer than NFS and SMB clients trust a file's cached size by default.
  static constexpr int64_t kAheadRemoteNs = 1'000'000'000;
  struct Ahead {
    ntx::Entry e;
    std::string rec;
    bool read = false;  // rec holds the record (else it is read when reached)
  };
  std::deque<Ahead> ahead;
  std::string ahead_key;
  uint32_t ahead_recno = 0;
  bool ahead_end = false;  // the index has no entry after the last one ahead
  int64_t ahead_at = 0;
  void drop_ahead() {
    ahead.clear();
    ahead_end = false;
  }

  void goto_eof() {
    recno = hdr.reccount + 1;
    at_eof = true;
    rec.clear();
  }
  void goto_rec(uint32_t n, std::string bytes) {
    recno = n;
    at_eof = false;
    rec = std::move(bytes);
  }
  // The record carries the deletion mark and the settings hide such records.
  bool hidden(const std::string& r) const {
    return settings.deleted_hidden && !r.empty() && r[0] == '*';
  }

  // The record an index entry names, into *r; false for an entry of a batch that was never
  // published (past the count while the header marks an unfinished transaction). Any other
  // entry past the count is "index file corrupted".
  bool entry_record(const ntx::Entry& e, std::string* r);
  // From `e` on (forward) or back, the first entry whose record is not hidden, its record in
  // *r; nullopt when there is none.
  std::optional<ntx::Entry> visible(std::optional<ntx::Entry> e, bool forward, std::string* r);
  // Stands on the entry's record, or at the end for none.
  void place(const std::optional<ntx::Entry>& e, std::string r);
  // Record order: the first visible record from n on, forward or back, its bytes in *r; 0 when
  // none.
  uint32_t visible_rec(uint32_t n, bool forward, std::string* r);

  // The first (last) visible record; at the end, with bof set too, when there is none.
  void top();
  void bottom();
  // One visible record forward or back. Forward past the last: the end. Back before the first:
  // stays there with bof set (its bytes re-read). Back from the end: the last record.
  void step(bool forward);

 private:
  // The next visible entry forward through the read-ahead, refilled as needed.
  void step_ahead();
  // Reads ahead from after (key, n).
  void fill_ahead(const std::string& key, uint32_t n);
};

}  // namespace tavimo
