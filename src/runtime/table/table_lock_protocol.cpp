#include "runtime/table/table_lock_protocol.hh"

namespace tavimo {

namespace locks = table_locks;

void TableLockProtocol::require_lock(uint32_t recno) {
  if (!excl && !held.count(recno)) db_error("lock required");
}

void TableLockProtocol::release_locks() {
  for (uint32_t n : held) env().unlock(fd, locks::record(n), 1);
  held.clear();
}

bool TableLockProtocol::take_append_lock(bool wait, bool finish) {
  if (append_depth > 0) {
    ++append_depth;
    return true;
  }
  bool got = false;
  if (wait) {
    got = env().lock(fd, locks::kAppend, 1, true, true);
  } else {
    for (int tries = 0; tries < 40 && !(got = env().lock(fd, locks::kAppend, 1, true, false));
         ++tries)
      env().sleep_ms(5);
  }
  if (!got) return false;
  fresh(fd);
  append_depth = 1;
  // Holding the lock, a change still marked under way is one whose writer died.
  if (finish && !ro && idx && unfinished()) {
    try {
      discard_unpublished(true);
    } catch (...) {
      release_append_lock();
      throw;
    }
  }
  return true;
}

void TableLockProtocol::release_append_lock() {
  if (append_depth > 0 && --append_depth == 0) env().unlock(fd, locks::kAppend, 1);
}

bool TableLockProtocol::writer_gone() {
  if (append_depth > 0) return false;
  if (!env().lock(fd, locks::kAppend, 1, true, false)) return false;
  env().unlock(fd, locks::kAppend, 1);
  return true;
}

bool TableLockProtocol::mend_index(bool damaged) {
  if (!take_append_lock(false, false)) return false;
  AppendRelease release{*this};
  const uint8_t m = mark();
  if (!damaged && m != kUnderWay) return true;  // mended by another copy meanwhile
  if (m == 0) begin_change();
  // Records past the count are dropped only where the folders made for them can be removed.
  if (discard_told)
    discard_unpublished(true);
  else
    rebuild_keeping_unpublished();
  return true;
}

}  // namespace tavimo
