// The two GlusterFS workstations that scripts/workstations sets up (ctest starts them before
// the tests labelled workstations and stops them afterwards): where the post office is on
// both, how a process becomes one of them, and a folder there for one test.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace tavimo::stress {

class GlusterOffice {
 public:
  // Finds the running fixture (TAVIMO_WORKSTATIONS, else the folder the build gave it) and
  // joins workstation 1 with this process, which must still have a single thread; false with
  // `why` when there is none (the test then skips). Makes a folder of its own on the share.
  bool set_up(std::string* why) {
    const char* env = std::getenv("TAVIMO_WORKSTATIONS");
#ifdef TAVIMO_WORKSTATIONS_DIR
    std::string dir = env && *env ? env : TAVIMO_WORKSTATIONS_DIR;
#else
    std::string dir = env && *env ? env : "";
#endif
    std::ifstream in(dir + "/workstations.env");
    if (!in) {
      *why = "no GlusterFS workstations running in " + dir + " (scripts/workstations start)";
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "TAVIMO_WS_PO") share_ = value;
      if (key == "TAVIMO_WS1") ns_[0] = value;
      if (key == "TAVIMO_WS2") ns_[1] = value;
    }
    // Both opened before joining one: the other's namespace file is not seen from inside.
    for (int k = 0; k < 2; ++k) fd_[k] = ns_[k].empty() ? -1 : ::open(ns_[k].c_str(), O_RDONLY);
    if (share_.empty() || fd_[0] < 0 || fd_[1] < 0 || !enter(0)) {
      *why = "the workstations in " + dir + " cannot be joined";
      return false;
    }
    // Short, since a user's MAILDIR holds 40 characters.
    char id[16];
    std::snprintf(id, sizeof id, "/t%x", unsigned(getpid()));
    root_ = share_ + id;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    if (!std::filesystem::create_directory(root_, ec)) {
      *why = "cannot make " + root_ + " on the share";
      return false;
    }
    std::filesystem::permissions(root_, std::filesystem::perms(0755), ec);
    return true;
  }
  ~GlusterOffice() {
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
    for (int fd : fd_)
      if (fd >= 0) ::close(fd);
  }
  GlusterOffice() = default;
  GlusterOffice(const GlusterOffice&) = delete;
  GlusterOffice& operator=(const GlusterOffice&) = delete;

  // Makes the calling process (one thread only) workstation k % 2.
  bool enter(int k) const {
    return ::setns(fd_[k % 2], CLONE_NEWNS) == 0;
  }
  // A descriptor of workstation k % 2's mount namespace, for a program started there (kept
  // open across exec, which the program's own run does not mind).
  int ns_fd(int k) const {
    return fd_[k % 2];
  }
  // This test's folder on the share, the same path on both workstations.
  const std::string& path() const {
    return root_;
  }
  std::string operator/(const std::string& name) const {
    return root_ + "/" + name;
  }

 private:
  std::string share_, root_;
  std::string ns_[2];
  int fd_[2] = {-1, -1};
};

// Where a multi-copy run's copies work: one folder of this machine (no hook), or a folder of
// the share with copy k on workstation k % 2 (`enter` joins it, in the copy's own process).
struct Place {
  std::string dir;
  std::function<bool(int)> enter;
  bool join(int copy) const { return !enter || enter(copy); }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

inline Place place_on(const GlusterOffice& g) {
  return Place{g.path(), [&g](int k) { return g.enter(k); }};
}

}  // namespace tavimo::stress
