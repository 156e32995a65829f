// The progress of long work as one line on standard error, overwritten in place, when that is
// a terminal; nothing at all otherwise (a log or a pipe gets only the result). For
// tavimo-admin, whose screen is the shell's.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/progress.hh"
#include "runtime/os/env.hh"

namespace tavimo {

class ProgressLine : public Progress {
 public:
  explicit ProgressLine(Env& env, int fd = 2);
  void begin(const std::string& what, uint64_t total) override;
  void at(uint64_t done) override;
  void end() override;
  // Takes the line away before other output goes to the terminal; the next step shows it
  // again.
  void clear();

 private:
  void draw();
  Env& env_;
  int fd_;
  bool on_;
  std::string what_;
  uint64_t total_ = 0, done_ = 0, next_look_ = 0;
  size_t width_ = 0;  // the line is kept shorter than this, so that it never wraps (0: any)
  int64_t drawn_ns_ = 0;
  size_t shown_ = 0;  // the width of the line on the terminal, 0 when none is
};

}  // namespace tavimo
