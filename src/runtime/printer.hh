// The printer, named by TAVIMO_PRINTER: a path (a device such as /dev/usb/lp0, or a file,
// written by appending) or "|command", which receives the job on its input. Unset: "|lp".
#pragma once

#include <string>

#include "runtime/env.hh"

namespace tavimo {

class Printer {
 public:
  explicit Printer(Env& env) : env_(env) {}
  ~Printer();

  // ISPRINTER(): the path can be opened for writing at once (a FIFO with no reader or a
  // missing device is not ready), or the command exists along PATH.
  bool ready();
  // Sends bytes; opens the device (or starts the command) at the first write of a job.
  // false when the write failed (the job's device is closed again; the next write reopens).
  bool write(const std::string& bytes);
  // Ends the job: closes the device, or closes the command's input and waits for it.
  // false when the command exited with an error.
  bool finish();
  bool active() const { return fd_ >= 0; }
  // How long a write waits for a printer that takes no data before it fails.
  void set_stall_timeout_ms(int ms) { stall_timeout_ms_ = ms; }

 private:
  std::string target();
  Env& env_;
  int fd_ = -1;
  int pid_ = -1;
  int stall_timeout_ms_ = 30000;
};

}  // namespace tavimo
