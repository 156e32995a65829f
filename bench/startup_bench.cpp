// Start-up figures, each against a baseline run beside it in a pseudo-terminal of 80x25:
//  - `tavimo check` for a user without mail on a table of 10,000 users, against /bin/true and
//    against a process that only opens the table and its index and finds the user;
//  - the peak resident memory of an interactive session on a table of 100,000 users that
//    lists the users and pages through them, against the same table reader.
//
//   startup_bench [runs]      (default 30; TAVIMO_BINARY names the program)
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_office.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"

namespace tavimo {
namespace {

using Clock = std::chrono::steady_clock;

using bench::QuietErrors;

std::string pad(const std::string& s, size_t w) {
  std::string r = s.substr(0, w);
  r.resize(w, ' ');
  return r;
}

// A post office of `users` users, BOB among them with an empty mail directory.
void build_post_office(const std::string& dir, int users) {
  std::filesystem::create_directories(dir + "/bob");
  std::vector<FieldDesc> fields = user_table_fields();
  std::string bytes = dbf::make_header(fields, 2026, 12, 20, uint32_t(users));
  for (int i = 0; i < users; ++i) {
    std::string name = i == users / 2 ? "BOB" : "USER" + std::to_string(i * 7919 % 1000003);
    std::string maildir = i == users / 2 ? dir + "/bob" : dir + "/u/" + name;
    bytes += ' ';
    for (const FieldDesc& f : fields) {
      std::string v = f.name == "NAME"       ? name
                      : f.name == "MAILDIR"  ? maildir
                      : f.name == "FULLNAME" ? "Full Name " + std::to_string(i)
                      : f.name == "GROUPS"   ? "AB"
                                             : "";
      bytes += pad(v, size_t(f.width));
    }
  }
  bytes += '\x1a';
  FILE* out = std::fopen((dir + "/MAILDATA.DBF").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  QuietErrors errors;
  ErrorHandler* h = &errors;
  Files files(Env::posix(), h);
  ReadOnlyFallback fallback;
  TableSettings settings;
  Table t(files, h, fallback, settings);
  t.use(dir + "/MAILDATA.DBF", true);
  t.index_on("name", dir + "/MAILUSER.NTX");
  t.close();
}

// Built in a child process, so that the benchmark itself stays small.
void make_post_office(const std::string& dir, int users) {
  pid_t pid = fork();
  if (pid == 0) {
    build_post_office(dir, users);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// The baseline: open the table shared with its index, find the user, look for new mail.
int read_table(const std::string& dir, const std::string& user, bool hold) {
  QuietErrors errors;
  ErrorHandler* h = &errors;
  Files files(Env::posix(), h);
  ReadOnlyFallback fallback;
  TableSettings settings{true, false};
  Table t(files, h, fallback, settings);
  if (!t.use(dir + "/MAILDATA.DBF", false) || !t.set_index(dir + "/MAILUSER.NTX")) return 1;
  if (!t.seek(pad(user, 16))) return 1;
  std::string maildir = t.get("MAILDIR");
  maildir.erase(maildir.find_last_not_of(' ') + 1);
  bool mail = files.file(maildir + "/*.NEW");
  if (hold) usleep(300000);  // stays a moment so that its peak can be read
  return mail ? 3 : 0;
}

struct Keys {
  int after_ms;
  std::string bytes;
};

struct Run {
  double seconds = 0;
  long max_rss_kb = 0;  // the program's own high-water mark, read while it runs
  int status = 0;
  std::string shown;  // everything it wrote to the terminal
};

// Runs argv in a pseudo-terminal of 80x25 from `cwd`, typing `keys` at their moments and
// reading everything it shows; a run still going after the last key plus `grace_ms` ends
// with SIGTERM.
Run run_in_pty(const std::vector<std::string>& argv, const std::string& cwd,
               const std::vector<std::string>& env, const std::vector<Keys>& keys = {},
               int grace_ms = 10000) {
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  auto t0 = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  std::thread typist([&] {
    auto start = Clock::now();
    for (const Keys& k : keys) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(k.after_ms));
      if (write(master, k.bytes.data(), k.bytes.size()) < 0) return;
    }
  });
  int last_ms = keys.empty() ? 0 : keys.back().after_ms;
  auto deadline = t0 + std::chrono::milliseconds(last_ms + grace_ms);
  char buf[65536];
  Run r;
  int status = 0;
  struct rusage ru {};
  for (;;) {
    r.max_rss_kb = std::max(r.max_rss_kb, bench::peak_kb(pid));
    pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(master, &set);
    struct timeval tv {
      0, 2000
    };
    if (select(master + 1, &set, nullptr, nullptr, &tv) > 0) {
      long n = read(master, buf, sizeof buf);
      if (n > 0) r.shown.append(buf, size_t(n));
      if (n <= 0) {
        wait4(pid, &status, 0, &ru);
        break;
      }
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGTERM);
      wait4(pid, &status, 0, &ru);
      break;
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  typist.join();
  close(master);
  return r;
}

double mean_seconds(int runs, const std::function<Run()>& f, int* status) {
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    Run r = f();
    total += r.seconds;
    *status = r.status;
  }
  return total / runs;
}

}  // namespace
}  // namespace tavimo

int main(int argc, char** argv) {
  using namespace tavimo;
  if (argc >= 4 && std::string(argv[1]) == "--read-table")
    return read_table(argv[2], argv[3], argc > 4);
  int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* bin = std::getenv("TAVIMO_BINARY");
  std::string tavimo = bin ? bin : "tavimo";
  // The runs start in the post office, so a relative name would not be found there.
  if (tavimo.find('/') != std::string::npos) tavimo = std::filesystem::absolute(tavimo).string();
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::string root =
      std::filesystem::temp_directory_path() / ("tavimo-bench-" + std::to_string(getpid()));
  std::vector<std::string> env{"MAILID=BOB", "TERM=xterm-256color", "LANG=C.UTF-8"};

  make_post_office(root + "/p10k", 10000);
  int st_check = 0, st_true = 0, st_read = 0;
  // One warm-up run of each, so that every run finds the files in the page cache.
  run_in_pty({tavimo, "check"}, root + "/p10k", env);
  double check = mean_seconds(
      runs,
      [&] {
        return run_in_pty({tavimo, "check"}, root + "/p10k", env);
      },
      &st_check);
  double truth = mean_seconds(
      runs, [&] { return run_in_pty({"/bin/true"}, root + "/p10k", env); }, &st_true);
  double reader = mean_seconds(
      runs,
      [&] {
        return run_in_pty({self, "--read-table", root + "/p10k", "BOB"}, root + "/p10k", env);
      },
      &st_read);
  std::printf("tavimo check, 10,000 users, no mail: %.2f ms (exit %d)\n", check * 1e3, st_check);
  std::printf("  /bin/true:                          %.2f ms  ratio %.2f\n", truth * 1e3,
              check / truth);
  std::printf("  open and read the table only:       %.2f ms  ratio %.2f (exit %d)\n", reader * 1e3,
              check / reader, st_read);

  make_post_office(root + "/p100k", 100000);
  // Title screen, the user information menu, the list of users paged through, then back out.
  std::vector<Keys> keys{{3000, "U"}, {3500, "L"}};
  for (int i = 0; i < 20; ++i) keys.push_back({4000 + i * 100, "\x1b[6~"});  // PgDn
  keys.push_back({6500, "\x1b"});
  keys.push_back({7000, "\x1b"});
  keys.push_back({7500, "Q"});
  keys.push_back({8000, "Q"});
  Run session = run_in_pty({tavimo}, root + "/p100k", env, keys, 3000);
  Run base =
      run_in_pty({self, "--read-table", root + "/p100k", "BOB", "hold"}, root + "/p100k", env);
  std::printf(
      "interactive session, 100,000 users: peak resident %.1f MB (exit %d, %s)\n",
      session.max_rss_kb / 1024.0, session.status,
      session.shown.find("Full Name") != std::string::npos ? "users listed" : "no users listed");
  std::printf("  open and read the table only:       peak resident %.1f MB  ratio %.2f\n",
              base.max_rss_kb / 1024.0, double(session.max_rss_kb) / double(base.max_rss_kb));
  std::filesystem::remove_all(root);
  return 0;
}
