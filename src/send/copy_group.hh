// The copies of a send to many, written a few at a time and then published together: the
// first of a group to be flushed waits for the disk once for all of them, where a copy
// flushed alone waits once per copy. Each copy is still published only once its own data is
// on disk, and copies still appear, are reported and are notified in the table's order.
#pragma once

#include <string>
#include <vector>

#include "runtime/os/files.hh"
#include "send/sendone.hh"

namespace tavimo {

struct Session;

class CopyGroup {
 public:
  // Copies held before the group is published.
  static constexpr size_t kSize = 16;

  CopyGroup(Session& s, SendState& st) : s_(s), st_(st) {}
  // Copies still held (an error cut the send short) are published without a word or a retry,
  // and tallied as served when they are.
  ~CopyGroup();
  CopyGroup(const CopyGroup&) = delete;
  CopyGroup& operator=(const CopyGroup&) = delete;

  // SENDONE for the user of the current record, with the group: a copy whose recipient has
  // a notification to run, and one that cannot be written at once, are delivered by SENDONE
  // after the copies held are published.
  void send();
  // Publishes the copies held, in order; one that fails then is delivered again one by one.
  // Called once the last copy is sent. Once the sender has stopped the send, the copies left
  // are removed unpublished.
  void publish();

 private:
  struct Copy {
    Files::Staged file;
    std::string maildir, name;
    uint32_t recno = 0;
  };
  Session& s_;
  SendState& st_;
  std::vector<Copy> held_;
};

}  // namespace tavimo
