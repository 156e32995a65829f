// A post office set up for the delivery agent as the guide says: the users' mail directories
// made by tavimo-admin, a system account the agent runs as (tvdeliver), tavimo.conf naming it,
// and the agent's state folder given to it. Runs tavimo-deliver as that account with a
// message on standard input, as a mail server does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/accounts_fixture.hh"

namespace tavimo::test {

struct DeliverResult {
  int status = -1;
  std::string err;  // what it said on standard error
};

class DeliverOffice {
 public:
  bool set_up(std::string* why, const std::string& extra_config = "") {
    if (!office_.set_up(why)) return false;
    dir_ = office_.po().dir();
    if (!test_account("tvdeliver", &agent_, why)) return false;
    write_config(extra_config);
    const std::string state = dir() + "/deliver-state";
    ::mkdir(state.c_str(), 0700);
    if (::chown(state.c_str(), static_cast<uid_t>(agent_.uid), static_cast<gid_t>(agent_.gid)) !=
        0) {
      *why = "cannot give the state folder to tvdeliver";
      return false;
    }
    return true;
  }

  void write_config(const std::string& extra) {
    const std::string conf = dir() + "/tavimo.conf";
    PostOffice::write_file(conf, "deliver-account tvdeliver\n" + extra);
    ::chmod(conf.c_str(), 0644);
  }

  // Runs tavimo-deliver --office DIR ARGS... as tvdeliver (or as `who`) with `input` on
  // standard input, from the folder `cwd` (the post office when empty). With `replies`, what
  // it writes on standard output comes back with its standard error (an LMTP conversation).
  DeliverResult deliver(const std::vector<std::string>& args, const std::string& input,
                        const TestAccount* who = nullptr, const std::string& cwd = "",
                        bool replies = false) {
    const std::string in = dir() + "/.input", err = dir() + "/.stderr";
    PostOffice::write_file(in, input);
    ::chmod(in.c_str(), 0644);
    DeliverResult r;
    r.status = finish(start(args, in, err, who, cwd, replies));
    r.err = PostOffice::read_file(err);
    std::filesystem::remove(in);
    std::filesystem::remove(err);
    return r;
  }

  // Starts tavimo-deliver as deliver() does, standard input read from the file `in` and
  // standard error written to `err`; its pid.
  pid_t start(const std::vector<std::string>& args, const std::string& in, const std::string& err,
              const TestAccount* who = nullptr, const std::string& cwd = "", bool replies = false) {
    const TestAccount& as = who ? *who : agent_;
    std::vector<std::string> argv = {binary, "--office", dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      const int i = ::open(in.c_str(), O_RDONLY);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(e, 2) < 0) _exit(126);
      if (replies && ::dup2(e, 1) < 0) _exit(126);
      if (::chdir(cwd.empty() ? dir().c_str() : cwd.c_str()) != 0) _exit(126);
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(as.gid)) != 0 ||
          setuid(static_cast<uid_t>(as.uid)) != 0) {
        _exit(126);
      }
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a run start() began; its exit status (128 + the signal when killed).
  static int finish(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& dir() const { return dir_; }
  RightsOffice& office() { return office_; }
  // The agent that start() runs.
  std::string binary = TAVIMO_DELIVER_BINARY;
  const TestAccount& user(size_t i) const { return office_.account(i); }
  const TestAccount& agent() const { return agent_; }
  std::string maildir(size_t i) const { return office_.maildir(user(i)); }

  // The messages in user i's mail directory, by name.
  std::vector<std::string> messages(size_t i) const {
    std::vector<std::string> names = office_.files_in(user(i));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string message(size_t i) const {
    std::vector<std::string> m = messages(i);
    return m.size() == 1 ? PostOffice::read_file(maildir(i) + "/" + m[0]) : "";
  }

  // Every file under the post office folder but the agent's state: what a delivery may touch.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir())) {
      const std::string p = e.path().string();
      if (p.find("/deliver-state") == std::string::npos) out.insert(p);
    }
    return out;
  }

 private:
  RightsOffice office_;
  std::string dir_;
  TestAccount agent_;
};

}  // namespace tavimo::test
