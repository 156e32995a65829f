// Shared pieces of the stress runs: the size of a run (short in the normal test run, long
// under scripts/stress), child processes, memory shared between them, and a table world.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_workspace.hh"

namespace tavimo::stress {

// TAVIMO_STRESS=long selects the long form of every run.
inline bool long_run() {
  const char* v = std::getenv("TAVIMO_STRESS");
  return v != nullptr && std::string(v) == "long";
}
inline int scale(int short_form, int long_form) {
  return long_run() ? long_form : short_form;
}

// An object of type T in memory shared with the children forked after it.
template <class T>
class Shared {
 public:
  Shared() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    value_ = new (p) T();
  }
  ~Shared() {
    value_->~T();
    munmap(value_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() { return value_; }
  T& operator*() { return *value_; }

 private:
  T* value_;
};

// Runs `body` in a child process whose exit status is what it returns (1 for an exception).
inline pid_t spawn(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child %d: %s\n", getpid(), e.what());
    } catch (...) {
      std::fprintf(stderr, "child %d: unexpected exception\n", getpid());
    }
    std::fflush(nullptr);
    _exit(rc);
  }
  return pid;
}

// The child's exit status, or 128 + the signal that ended it.
inline int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A report from a facility ends the attempt with this exception.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ThrowingErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& d, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    throw Failure("expression error: " + d);
  }
  void undef_error(const ErrorWhere&, const std::string& d, const std::string&) override {
    throw Failure("undefined: " + d);
  }
  void misc_error(const ErrorWhere&, const std::string& d) override {
    throw Failure("error: " + d);
  }
  bool open_error(const ErrorWhere&, const std::string& c, const std::string& f, bool) override {
    throw Failure("open error: " + c + " " + f);
  }
  void db_error(const ErrorWhere&, const std::string& d) override {
    throw Failure("database error: " + d);
  }
  bool print_error(const ErrorWhere&) override { throw Failure("printer error"); }
};

// One copy's view of the files and the user table, as the program has it.
struct World {
  explicit World(Env& env = Env::posix()) : ws(errors, env, TableSettings{true, false}) {}
  ThrowingErrors errors;
  TableWorkspace ws;
  Files& files = ws.files;
  Table& table = ws.table;
};

// Opens the table shared with its index, waiting while another copy holds it exclusively.
inline void open_shared(Table& t, const std::string& dbf, const std::string& ntx) {
  while (!t.use(dbf, false)) {
    if (!t.neterr()) throw Failure("cannot open " + dbf);
    usleep(2000);
  }
  if (!t.set_index(ntx)) throw Failure("cannot attach " + ntx);
}

// A new user table with its index, holding these names; false with the reason in `error`.
inline bool make_user_table(const std::string& dbf, const std::string& ntx,
                            const std::vector<std::string>& names, std::string* error) {
  World w;
  if (!create_table(w.files, dbf, user_table_fields(), error)) return false;
  if (!w.table.use(dbf, true) || !w.table.index_on("name", ntx)) return false;
  std::string images;
  for (const std::string& n : names) images += w.table.record_image({{"NAME", n}});
  if (!w.table.append_records(images)) return false;
  w.table.commit();
  return true;
}

}  // namespace tavimo::stress
