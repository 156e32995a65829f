// The replicated GlusterFS file server that `scripts/workstations start --replicated` sets up
// (ctest starts it before the tests labelled replicated and stops it afterwards): three bricks
// and three workstations. The test itself stays in this machine's mount namespace, where the
// bricks are seen as they are; the programs it starts join a workstation.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tavimo::stress {

class ReplicatedOffice {
 public:
  static constexpr int kWorkstations = 3;

  // Finds the running fixture (TAVIMO_REPLICATED, else the folder the build gave it) and makes
  // a folder of this test's on the share; false with `why` when there is none (the test then
  // skips).
  bool set_up(std::string* why) {
    const char* env = std::getenv("TAVIMO_REPLICATED");
#ifdef TAVIMO_REPLICATED_DIR
    dir_ = env && *env ? env : TAVIMO_REPLICATED_DIR;
#else
    dir_ = env && *env ? env : "";
#endif
    std::ifstream in(dir_ + "/workstations.env");
    if (!in) {
      *why = "no replicated file server running in " + dir_ +
             " (scripts/workstations start --replicated)";
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "TAVIMO_WS_PO") share_ = value;
      for (int k = 0; k < kWorkstations; ++k)
        if (key == "TAVIMO_WS" + std::to_string(k + 1)) ns_[k] = value;
      if (key == "TAVIMO_WS_BRICKS") {
        std::istringstream words(value);
        for (std::string b; words >> b;) bricks_.push_back(b);
      }
    }
    home_ = ::open("/proc/self/ns/mnt", O_RDONLY);
    for (int k = 0; k < kWorkstations; ++k)
      fd_[k] = ns_[k].empty() ? -1 : ::open(ns_[k].c_str(), O_RDONLY);
    if (share_.empty() || bricks_.size() != 3 || home_ < 0 || fd_[0] < 0 || fd_[1] < 0 ||
        fd_[2] < 0) {
      *why = "the replicated file server in " + dir_ + " cannot be joined";
      return false;
    }
    // Short, since a user's MAILDIR holds 40 characters.
    char id[16];
    std::snprintf(id, sizeof id, "/r%x", unsigned(getpid()));
    leaf_ = id;
    root_ = share_ + leaf_;
    bool made = on(0, [&] {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      return std::filesystem::create_directory(root_, ec) &&
             (std::filesystem::permissions(root_, std::filesystem::perms(0755), ec), true);
    });
    if (!made) {
      *why = "cannot make " + root_ + " on the share";
      return false;
    }
    return true;
  }
  ~ReplicatedOffice() {
    if (!root_.empty()) {
      // Whatever a test left dead is started again first.
      script("start-bricks");
      on(0, [&] {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        return true;
      });
    }
    for (int fd : fd_)
      if (fd >= 0) ::close(fd);
    if (home_ >= 0) ::close(home_);
  }
  ReplicatedOffice() = default;
  ReplicatedOffice(const ReplicatedOffice&) = delete;
  ReplicatedOffice& operator=(const ReplicatedOffice&) = delete;

  // Runs `body` in workstation k's mount namespace and comes back; false when it cannot join.
  bool on(int k, const std::function<bool()>& body) const {
    if (::setns(fd_[k % kWorkstations], CLONE_NEWNS) != 0) return false;
    const bool ok = body();
    if (::setns(home_, CLONE_NEWNS) != 0) std::abort();
    return ok;
  }
  // A descriptor of workstation k's mount namespace, for a program started there.
  int ns_fd(int k) const {
    return fd_[k % kWorkstations];
  }

  // scripts/workstations COMMAND on this server, with `arg` after the folder; its exit status.
  // What it said is shown when it fails.
  int script(const std::string& command, const std::string& arg = "") const {
    const std::string log = dir_ + "/" + command + ".log";
    std::string line = std::string(TAVIMO_SOURCE_DIR) + "/scripts/workstations " +
                       command + " " + dir_ + (arg.empty() ? "" : " " + arg) + " >" + log +
                       " 2>&1";
    std::fflush(nullptr);
    const int status = std::system(line.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) {
      std::ifstream in(log);
      std::stringstream said;
      said << in.rdbuf();
      std::fprintf(stderr, "scripts/workstations %s: status %d\n%s", command.c_str(), code,
                   said.str().c_str());
    }
    return code;
  }
  // Brick k (1 to 3) killed by its pid; all of them for 0.
  bool kill_brick(int k) const {
    return script("kill-brick", k == 0 ? "all" : std::to_string(k)) == 0;
  }
  // The bricks started again until all are online, then every entry healed, with no
  // split-brain.
  bool restart_and_heal() const {
    return script("start-bricks") == 0 && script("heal") == 0;
  }

  // This test's folder on the share, the same path on every workstation.
  const std::string& path() const {
    return root_;
  }
  std::string operator/(const std::string& name) const {
    return root_ + "/" + name;
  }
  // The same folder on each brick, as this machine sees it.
  std::vector<std::string> on_bricks(const std::string& name = "") const {
    std::vector<std::string> out;
    for (const std::string& b : bricks_)
      out.push_back(b + leaf_ + (name.empty() ? "" : "/" + name));
    return out;
  }

 private:
  std::string dir_, share_, root_, leaf_;
  std::string ns_[kWorkstations];
  std::vector<std::string> bricks_;
  int fd_[kWorkstations] = {-1, -1, -1};
  int home_ = -1;
};

}  // namespace tavimo::stress
