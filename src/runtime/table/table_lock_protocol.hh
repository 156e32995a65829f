// How one copy shares a table with the others (the lock bytes are in table_locks.hh): record
// locks it holds, the append lock that serialises appends (and finishes a batch whose writer
// died), and the index lock under which the index is read or changed after re-reading its
// header, so that a copy sees what the others committed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "runtime/table/table_batch.hh"
#include "runtime/table/table_locks.hh"

namespace tavimo {

struct TableLockProtocol : TableBatch {
  using TableBatch::TableBatch;

  std::set<uint32_t> held;  // record locks
  int append_depth = 0;     // nesting of the append lock

  // The database error "lock required" unless record `recno` is locked or the open is
  // exclusive.
  void require_lock(uint32_t recno);
  // Gives back every record lock held.
  void release_locks();

  // Takes the append lock, waiting briefly since another copy's append takes a moment; true
  // at once when held already (the calls nest). Taken afresh, a batch still marked unfinished
  // is one whose writer died: it is dropped (see discard_unpublished). False while another
  // copy holds the lock.
  bool take_append_lock();
  // Undoes one take_append_lock(); the lock goes when the outermost one is undone.
  void release_append_lock();

  // Runs `f` on the tree under the shared (or exclusive) index lock, with the header re-read;
  // damage found on the way ("index file corrupted") or a failed write ("write error") becomes
  // the database error after the lock is given back and the page cache dropped.
  template <class F>
  auto with_index(bool exclusive, F f) -> decltype(f()) {
    std::string why;
    int failure = 0;
    {
      table_locks::Guard g(env(), fd, table_locks::kIndex, exclusive, true);
      fresh(idx->fd);
      fresh(fd);
      try {
        idx->tree->load_header();
        return f();
      } catch (const ntx::Corrupt& c) {
        why = c.why;
        failure = 1;
      } catch (const ntx::WriteFailed&) {
        failure = 2;
      }
      // A change cut short may have left pages in the cache that the file does not hold.
      idx->tree->drop_cache();
    }
    db_error(failure == 1 ? table_errors::kIndexCorrupt : table_errors::kWriteError);
  }
};

}  // namespace tavimo
