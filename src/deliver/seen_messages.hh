// What tavimo-deliver remembers of the messages it delivered to each recipient lately, so that
// a mail server's retry after a crash between publishing and exiting, or a second copy of the
// same message, never leaves a second copy in a mailbox.
//
// The state folder (the delivery account's own) holds one log per recipient, named after the
// mail name. Each line is
//   SECONDS STATE KEY CHECKSUM SIZE PATH
// for a message's key (its Message-ID, or a checksum of the whole message when it has none).
// STATE "I": about to publish SIZE bytes with CHECKSUM at PATH, written before the copy is
// published; "D": the copy is published. A key whose last line is D was delivered; one whose
// last line is I was delivered when PATH holds exactly those bytes, written by this account.
//
// The log is not flushed: a process that dies leaves its lines in the system's cache, and a
// line lost with the system itself can at worst let a retry deliver a message twice, never
// lose one. One flush per copy, as any delivery agent makes.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/os/env.hh"

namespace tavimo::deliver {

// Lines older than this are dropped when a log is rewritten.
inline constexpr int64_t kRememberSeconds = 14 * 24 * 3600;
// A log grows to this size before it is rewritten with its newest lines only, at most
// kLogKeptSize of them: a recipient's last thousand messages or so.
inline constexpr uint64_t kLogRewriteSize = 256 * 1024;
inline constexpr uint64_t kLogKeptSize = 128 * 1024;

// FNV-1a: the checksum of a copy.
uint64_t checksum(std::string_view bytes);

// The key of a message: its Message-ID without blanks and control characters, or "sum:"
// and the checksum of all its bytes when it has none.
std::string message_key(const std::string& message_id, std::string_view raw);

// One recipient's record of one message, locked for that message while it is open.
class SeenRecord {
 public:
  explicit SeenRecord(Env& env) : env_(env) {}
  ~SeenRecord();
  SeenRecord(const SeenRecord&) = delete;
  SeenRecord& operator=(const SeenRecord&) = delete;

  // Opens (creating it when missing) and locks the log of the recipient `name` in the state
  // folder `dir`, for the message `key`, waiting for another delivery until `deadline_ns`
  // (epoch_ns). false with `*error` when that fails.
  bool open(const std::string& dir, const std::string& name, const std::string& key,
            int64_t deadline_ns, std::string* error);
  // True when the message reached the recipient already.
  bool delivered();
  // The log itself is locked only while it is read or written, so that deliveries of other
  // messages to the same user go on beside this one. hold_log waits for it (until the
  // deadline; false with `*error`, when given, after that); intend needs it held, from the
  // choice of the name on: the name is chosen after newest_path.
  bool hold_log(std::string* error);
  void release_log();
  // The path of the copy the log names last, for any message ("" when none).
  std::string newest_path();
  // Records that `bytes` are about to be published at the host path `path`.
  bool intend(const std::string& path, const std::string& bytes);
  // Records that the copy was published.
  void published();

 private:
  bool append(char state);
  void rewrite_if_large(int64_t now);
  bool wait_lock(uint64_t offset, std::string* error);

  Env& env_;
  int fd_ = -1;
  std::string path_;
  std::string key_;
  std::string planned_;  // path of the intent
  int64_t deadline_ns_ = 0;
  uint64_t key_lock_ = 0;  // the byte locked for this message
  bool log_held_ = false;  // the byte 0, for reading and writing the log
  uint64_t sum_ = 0, size_ = 0;
};

}  // namespace tavimo::deliver
