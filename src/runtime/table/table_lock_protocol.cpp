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

bool TableLockProtocol::take_append_lock() {
  if (append_depth > 0) {
    ++append_depth;
    return true;
  }
  bool got = false;
  for (int tries = 0; tries < 40 && !(got = env().lock(fd, locks::kAppend, 1, true, false));
       ++tries)
    env().sleep_ms(5);
  if (!got) return false;
  fresh(fd);
  append_depth = 1;
  // Holding the lock, a transaction still marked unfinished is one whose writer died.
  if (!ro && idx && unfinished()) discard_unpublished(true);
  return true;
}

void TableLockProtocol::release_append_lock() {
  if (append_depth > 0 && --append_depth == 0) env().unlock(fd, locks::kAppend, 1);
}

}  // namespace tavimo
