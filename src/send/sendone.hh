// Delivery of one copy of a composed message: the attempt, its retry under a new name at
// every tick of the clock, the notification, and the tally of the send.
#pragma once

#include <string>
#include <vector>

#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "send/addressees.hh"
#include "send/mail_copy.hh"

namespace tavimo {

class Runtime;
struct Session;

// What one run of SENDMAIL shares with SENDONE.
struct SendState {
  std::string USERLIST;  // the normalised recipient list
  int NUMSENT = 0;       // copies written and notified
  std::string USERS;     // names of the users reached, joined by ", "
  // Recipients skipped for a blank MAILDIR, named in the report: a copy for them would land
  // in the root of the file system.
  std::vector<std::string> no_mail_directory;
  // The copy's text with hard line ends, made once from `text_of` (BUFFER) for all copies.
  std::string text, text_of;
  bool text_made = false;
  // Who the send is addressed to and what became of each copy.
  Addressees addressees;
  // The file server stopped answering and the sender stopped the rest of the send.
  bool stopped = false;
};

// The "Trying to mail file" notice of a retry loop. Each notice overwrites the one before,
// also when a long path makes it wrap onto a second line of the console.
class RetryNotice {
 public:
  // `reason`, when given, follows the notice: why the path itself is refused.
  void show(Runtime& rt, const std::string& path, const std::string& reason = "");
  // `text` alone in the notice's place.
  void show_text(Runtime& rt, std::string text);

 private:
  int rows_above_ = 0;  // rows the last notice covers above the cursor's row
  int width_ = 0;       // columns the notices have covered
};

// Delivers `text` to `maildir` as deliver_copy does, trying again under a new name at every
// tick of the clock (with the notice saying why) until it is written or Esc gives it up,
// which the console then says: that copy alone, or, while the file server does not answer,
// the rest of the send with it.
enum class Delivery { kWritten, kAborted, kStopped };
Delivery deliver_retrying(Session& s, const std::string& maildir, const std::string& text);

// Thrown when the sender stops a send while the user table cannot be read (TableWait).
struct SendStopped {};

// For its lifetime, a read of the user table that the file server does not answer waits for
// the server as a copy does: the notice at every tick, and Esc stops the rest of the send,
// which the console says before SendStopped is thrown out of the read.
class TableWait {
 public:
  explicit TableWait(Runtime& rt);
  ~TableWait();
  TableWait(const TableWait&) = delete;
  TableWait& operator=(const TableWait&) = delete;

 private:
  Runtime& rt_;
  RetryNotice notice_;
};

// Tallies what became of the copy to record `recno` of the table: counted in `st` on a
// console line of its own when written (count_sent), else not served, and a stop ends the send.
void tally_copy(Runtime& rt, SendState& st, Delivery d, uint32_t recno, const std::string& name);

// The copy's text with hard line ends, made from BUFFER once for every copy of the send.
const std::string& copy_text(Session& s, SendState& st);

// Counts a copy delivered to the user `name` in `st`, on a console line of its own.
void count_sent(Runtime& rt, SendState& st, const std::string& name);

// The user of the current record has a blank MAILDIR: noted in `st` for the report, and no
// copy is to be written for them.
bool skipped_without_mail_directory(Runtime& rt, SendState& st);

// SENDONE: delivers BUFFER to the user of the current record, retrying until it is written
// or Esc gives it up, notifies that user and counts the copy in `st`.
void SENDONE(Session& s, SendState& st);

}  // namespace tavimo
