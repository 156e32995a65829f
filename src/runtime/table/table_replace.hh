// A table or index file rewritten whole: written beside the old one under a hidden temporary
// name, flushed, then renamed over it and the folder flushed, so that a crash leaves either
// the old file or the new one under the name, never a part of either.
#pragma once

#include <string>

#include "runtime/os/env.hh"

namespace tavimo {

class Replacement {
 public:
  Replacement(Env& env, std::string host) : env_(env), host_(std::move(host)) {}
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary beside the file, with the old file's mode and group (and owner,
  // where this account may give it), so that those who could write the old file can write
  // the new one. -1 with errno when the folder takes no new file.
  int begin();
  int fd() const { return fd_; }
  // Flushes the new file, renames it over the old one and flushes the folder. The descriptor
  // stays open on the file now under the name; take() it to keep it.
  bool commit();
  int take() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  Env& env_;
  std::string host_, temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// The folder of a host path ("." for a bare name).
std::string folder_of(const std::string& host);

}  // namespace tavimo
