// The printer, named by TAVIMO_PRINTER: a path (a device such as /dev/usb/lp0, or a file,
// written by appending) or "|command", which receives the job on its input. Unset: "|lp".
#pragma once

#include <string>
#include <string_view>

#include "runtime/os/env.hh"

namespace tavimo {

// Thrown out of a printer job whose command the shell could not start.
struct PrinterNotRun {
  std::string program, reason;
};

class Printer {
 public:
  explicit Printer(Env& env) : env_(env) {}
  ~Printer();

  // ISPRINTER(): the path can be opened for writing at once (a FIFO with no reader or a
  // missing device is not ready), or the command exists along PATH.
  bool ready();
  // A printer command that cannot be run at all (its program is not on the PATH, is no
  // program, or may not be run): true with the program's name and why. Not for a printer
  // that is a path.
  bool unrunnable(std::string* program, std::string* reason);
  // After finish(): the shell ran but could not start the command's program (exit status
  // 126 or 127), with the program's name and why.
  bool not_started(std::string* program, std::string* reason) const;
  // After a finish() whose command exited with an error: the last line the command wrote
  // (on its output or error output), "" when it said nothing.
  const std::string& message() const { return message_; }
  // Takes bytes for the job. They are held and sent in pieces of kChunk bytes; the device is
  // opened (or the command started) at the first write of a job. false when opening or
  // sending failed:
  // the bytes are taken all the same, what was not sent stays held for flush() to send again,
  // and the device is closed (the next attempt reopens it).
  bool write(std::string_view bytes);
  // Sends everything held; false as for write().
  bool flush();
  // Drops what is held and not yet sent (a job given up).
  void discard() { pending_.clear(); }
  // Ends the job: sends what is held, closes the device, or closes the command's input and
  // waits for it. false when sending failed or the command exited with an error.
  bool finish();
  bool active() const { return fd_ >= 0; }
  static constexpr size_t kChunk = 64 * 1024;
  // How long a write waits for a printer that takes no data before it fails.
  void set_stall_timeout_ms(int ms) { stall_timeout_ms_ = ms; }

 private:
  std::string target();
  bool open_device();
  // Closes the device or ends the command; false when the command failed.
  bool close_device();
  void close_said();
  Env& env_;
  int said_ = -1;  // the file the running command's output goes to
  std::string message_;
  std::string pending_;
  bool regular_ = false;  // a plain file: never stalls, written whole
  int fd_ = -1;
  int pid_ = -1;
  int exit_status_ = 0;  // of the last command that ended
  int stall_timeout_ms_ = 30000;
};

}  // namespace tavimo
