// How far a long piece of work has come, told to whoever shows it (tavimo-admin's progress
// line). The work calls these as it goes; a Progress that shows nothing is the default.
#pragma once

#include <cstdint>
#include <string>

namespace tavimo {

class Progress {
 public:
  virtual ~Progress() = default;
  // A new stage: what is done ("packing the table") and of how many steps (0: not counted).
  virtual void begin(const std::string& what, uint64_t total) { (void)what, (void)total; }
  // `done` steps of the stage are done. Called for every step, so it must be cheap.
  virtual void at(uint64_t done) { (void)done; }
  // The work is over, or failed: whatever was shown goes away.
  virtual void end() {}

  // Shows nothing.
  static Progress& none() {
    static Progress quiet;
    return quiet;
  }
};

// Ends the progress when the work leaves the scope, also by an exception.
class ProgressScope {
 public:
  explicit ProgressScope(Progress& p) : p_(p) {}
  ~ProgressScope() { p_.end(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Progress& p_;
};

}  // namespace tavimo
