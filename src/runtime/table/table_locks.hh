// The lock bytes that copies of the program agree on, all on the table file and far beyond
// any data it can hold (a dBase file stays below 2^48 bytes), so that they never stop a reader
// of the data itself.
#pragma once

#include <cstdint>

#include "runtime/os/env.hh"

namespace tavimo::table_locks {

constexpr uint64_t kBase = uint64_t(1) << 50;
// Held shared by every open, exclusively by an exclusive open.
constexpr uint64_t kOpen = kBase;
// Serialises appends: the record count and the new record.
constexpr uint64_t kAppend = kBase + 1;
// Shared while reading the index, exclusive while changing it.
constexpr uint64_t kIndex = kBase + 2;
// Record n: one byte each.
constexpr uint64_t record(uint32_t recno) {
  return kBase + 16 + recno;
}

// Holds one byte lock for a scope.
class Guard {
 public:
  Guard(Env& env, int fd, uint64_t offset, bool exclusive, bool wait)
      : env_(env), fd_(fd), offset_(offset) {
    held_ = env_.lock(fd_, offset_, 1, exclusive, wait);
  }
  ~Guard() {
    if (held_) env_.unlock(fd_, offset_, 1);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool held() const { return held_; }

 private:
  Env& env_;
  int fd_;
  uint64_t offset_;
  bool held_ = false;
};

}  // namespace tavimo::table_locks
