// Running tavimo-admin as the administrator runs it, and looking at the table behind its back.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_util.hh"
#include "runtime/base/errors.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_workspace.hh"

extern char** environ;

namespace tavimo {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Result {
  int status = -1;
  std::string out, err;
};

// Who runs the tool: the test's own account, or another (the test runs as root then).
struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
};

// A started run; `tag` keeps the files of runs at the same time apart.
struct Started {
  pid_t pid = -1;
  std::string tag;
};

// Starts the tool with `args`, `input` on its standard input; admin_wait() collects it.
inline Started admin_start(const TempDir& dir, const std::vector<std::string>& args,
                           const std::string& input = "", const std::string& tag = "",
                           std::optional<RunAs> as = std::nullopt) {
  std::string in = dir / (".in" + tag), out = dir / (".out" + tag), err = dir / (".err" + tag);
  write_file(in, input);
  std::vector<std::string> all = {TAVIMO_ADMIN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fin = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
      ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(fin);
  ::close(fout);
  ::close(ferr);
  return Started{pid, tag};
}

inline Result admin_wait(const TempDir& dir, const Started& s) {
  Result r;
  int status;
  if (s.pid > 0 && waitpid(s.pid, &status, 0) == s.pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = read_file(dir / (".out" + s.tag));
  r.err = read_file(dir / (".err" + s.tag));
  return r;
}

// admin_wait, but a run still going after `seconds` is killed and reported as status -2.
inline Result admin_wait_for(const TempDir& dir, const Started& s, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status;
    pid_t got = waitpid(s.pid, &status, WNOHANG);
    if (got == s.pid) {
      Result r;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.out = read_file(dir / (".out" + s.tag));
      r.err = read_file(dir / (".err" + s.tag));
      return r;
    }
    ::usleep(50000);
  }
  ::kill(s.pid, SIGKILL);
  Result r = admin_wait(dir, s);
  r.status = -2;
  return r;
}

inline Result admin(const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& input = "") {
  return admin_wait(dir, admin_start(dir, args, input));
}

inline int lines(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The table as the program sees it, for looking behind the tool's back.
struct OpenTable {
  explicit OpenTable(const std::string& dir, bool exclusive = false) {
    settings.deleted_hidden = true;
    EXPECT_TRUE(table.use(dir + "/MAILDATA", exclusive));
    EXPECT_TRUE(table.set_index(dir + "/MAILUSER"));
  }
  StopGapErrors stop;
  TableWorkspace ws{stop};
  TableSettings& settings = ws.settings;
  Table& table = ws.table;
};

}  // namespace tavimo
