// The read-only open fallback: while armed, an open of an existing file for reading and
// writing that is refused for access (EACCES, EPERM, EROFS) is retried read-only and the
// fallback stays armed; any other outcome disarms it.
#pragma once

#include <string>

namespace tavimo {

class Env;

class ReadOnlyFallback {
 public:
  void arm() { armed_ = true; }
  bool armed() const { return armed_; }
  // "RO" when armed, "RW" when disarmed; disarms.
  std::string report() {
    std::string r = armed_ ? "RO" : "RW";
    armed_ = false;
    return r;
  }
  void disarm() { armed_ = false; }

  // Opens `host_path` with `flags`, watching an O_RDWR open of an existing file while armed.
  // `*read_only` tells whether the descriptor came from the read-only retry.
  int open(Env& env, const std::string& host_path, int flags, bool* read_only);

 private:
  bool armed_ = false;
};

}  // namespace tavimo
