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

  // Takes the append lock, waiting briefly since another copy's append takes a moment (or as
  // long as it takes, with `wait`); true at once when held already (the calls nest). Taken
  // afresh, a change still marked under way is one whose writer died: it is mended (see
  // discard_unpublished), unless not to `finish`. False while another copy holds the lock.
  bool take_append_lock(bool wait = false, bool finish = true);
  // Undoes one take_append_lock(); the lock goes when the outermost one is undone.
  void release_append_lock();
  // Undoes one take_append_lock() at the end of a scope.
  struct AppendRelease {
    TableLockProtocol& t;
    ~AppendRelease() { t.release_append_lock(); }
  };
  // This copy may mend the index: it writes, is not itself inside a change, and knows the key.
  // A damaged index (not a change cut short) only with the table to itself.
  bool can_mend(bool damaged) const {
    return !ro && append_depth == 0 && idx && !idx->expr.empty() && (excl || !damaged);
  }
  // Nobody holds the append lock, so a change still marked under way has lost its writer.
  bool writer_gone();
  // Mends the index from the table under the append lock: what a dead writer left, and with
  // `damaged` a rebuild whatever the mark says. False when another copy holds the lock.
  bool mend_index(bool damaged);

  // Runs `f` on the tree under the shared (or exclusive) index lock, with the header re-read;
  // damage found on the way ("index file corrupted") or a failed write ("write error") becomes
  // the database error after the lock is given back and the page cache dropped. A reader that
  // may write mends first what a dead writer left, and rebuilds an index it finds damaged.
  template <class F>
  auto with_index(bool exclusive, F f) -> decltype(f()) {
    std::string why;
    int failure = 0;
    bool tried = false;
    for (;;) {
      bool mend = false;
      {
        table_locks::Guard g(env(), fd, table_locks::kIndex, exclusive, true);
        fresh(idx->fd);
        fresh(fd);
        try {
          if (!exclusive && !tried && can_mend(false) && mark() == kUnderWay && writer_gone()) {
            mend = true;
          } else {
            idx->tree->load_header();
            return f();
          }
        } catch (const ntx::Corrupt& c) {
          why = c.why;
          failure = 1;
          mend = !exclusive && !tried && can_mend(true);
        } catch (const ntx::WriteFailed&) {
          failure = 2;
        }
        // A change cut short may have left pages in the cache that the file does not hold.
        idx->tree->drop_cache();
      }
      if (!mend) break;
      tried = true;
      if (mend_index(failure == 1)) failure = 0;
      if (failure != 0) break;
    }
    db_error(failure == 1 ? table_errors::kIndexCorrupt : table_errors::kWriteError);
  }
};

}  // namespace tavimo
