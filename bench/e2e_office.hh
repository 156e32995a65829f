// What the end-to-end benchmarks share: a post office of any size built on disk, the real
// programs found through TAVIMO_BINARY and TAVIMO_ADMIN_BINARY, interleaved rounds with
// medians, and one table row per figure.
//
// Each benchmark prints rows of the table that scripts/bench collects:
//   | figure | measured | baseline beside it | ratio | target |
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"

extern char** environ;

namespace tavimo::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The programs under test, as absolute paths (the runs start in the post office).
inline std::string program(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  std::string p = v && *v ? v : fallback;
  if (p.find('/') != std::string::npos) p = std::filesystem::absolute(p).string();
  return p;
}
inline std::string tavimo_binary() {
  return program("TAVIMO_BINARY", "tavimo");
}
inline std::string admin_binary() {
  return program("TAVIMO_ADMIN_BINARY", "tavimo-admin");
}

// Where the benchmarks build their offices: TAVIMO_BENCH_ROOT, else /srv/tvb where it can
// be made, else a folder beside the current directory. The path stays short (MAILDIR holds
// 40 characters) and out of /tmp on purpose: below a folder that everybody may write, every
// lookup checks for planted twins, and other programs keep changing /tmp.
inline std::string bench_base() {
  const char* v = std::getenv("TAVIMO_BENCH_ROOT");
  if (v && *v) return v;
  std::error_code ec;
  std::filesystem::create_directories("/srv/tvb", ec);
  if (!ec && ::access("/srv/tvb", W_OK) == 0) return "/srv/tvb";
  return (std::filesystem::current_path() / "bench-run").string();
}

inline std::string bench_root(const std::string& name) {
  std::string dir = bench_base() + "/" + name + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Removes an office and, once empty, the benchmarks' own folder.
inline void remove_root(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::remove(bench_base(), ec);
}

class QuietErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& d, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    fail(d);
  }
  void undef_error(const ErrorWhere&, const std::string& d, const std::string&) override {
    fail(d);
  }
  void misc_error(const ErrorWhere&, const std::string& d) override { fail(d); }
  bool open_error(const ErrorWhere&, const std::string& c, const std::string& f, bool) override {
    fail(c + " " + f);
  }
  void db_error(const ErrorWhere&, const std::string& d) override { fail(d); }
  bool print_error(const ErrorWhere&) override { fail("printer"); }

 private:
  [[noreturn]] static void fail(const std::string& d) {
    std::fprintf(stderr, "bench: %s\n", d.c_str());
    std::exit(2);
  }
};

// VmHWM of a running process (the peak resident size since its exec), in kB; 0 when gone.
inline long peak_kb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  long kb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

inline std::string pad(const std::string& s, size_t w) {
  std::string r = s.substr(0, w);
  r.resize(w, ' ');
  return r;
}

// The i-th user's name; user 0 is ALICE, the one who runs the program.
inline std::string user_name(int i) {
  if (i == 0) return "ALICE";
  char buf[16];
  std::snprintf(buf, sizeof buf, "U%05d", i);
  return buf;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct OfficeSpec {
  int users = 1000;
  bool mail_dirs = true;         // a mail directory per user in <dir>/m/<name in lower case>
  bool upper_maildir = true;     // MAILDIR as the maintenance screen stores it
  int deleted_every = 0;         // every n-th record deleted (for pack)
  bool owned_mail_dirs = false;  // each mail directory its user's (see mail_dir_owner)
};

// Who owns user i's mail directory in an office with owned_mail_dirs: as root, an account
// of its own (so each copy gets an ACL naming it), else whoever runs the benchmark. User 0
// is the sender.
inline uid_t mail_dir_owner(int i) {
  return ::geteuid() == 0 && i > 0 ? uid_t(200000 + i) : ::geteuid();
}

// The mail directory of user i, on disk.
inline std::string mail_dir(const std::string& office, int i) {
  std::string n = user_name(i);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return office + "/m/" + n;
}

// The table and index of an office of spec.users users in `office` (mail directories 1733,
// as tavimo-admin makes them). Built in a child process, so that the benchmark stays small.
inline void build_office(const std::string& office, const OfficeSpec& spec) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::filesystem::create_directories(office + "/m");
    std::vector<FieldDesc> fields = user_table_fields();
    std::string bytes = dbf::make_header(fields, 2026, 12, 20, uint32_t(spec.users));
    for (int i = 0; i < spec.users; ++i) {
      std::string dir = mail_dir(office, i);
      if (spec.mail_dirs) {
        ::mkdir(dir.c_str(), 0700);
        ::chmod(dir.c_str(), 01733);
        if (spec.owned_mail_dirs) ::chown(dir.c_str(), mail_dir_owner(i), gid_t(-1));
      }
      std::string maildir = spec.upper_maildir ? upper(dir) : dir;
      bytes += spec.deleted_every > 0 && i % spec.deleted_every == 1 ? '*' : ' ';
      for (const FieldDesc& f : fields) {
        std::string v = f.name == "NAME"       ? user_name(i)
                        : f.name == "MAILDIR"  ? maildir
                        : f.name == "FULLNAME" ? "Full Name " + std::to_string(i)
                        : f.name == "LOCATION" ? "Room " + std::to_string(i % 500)
                        : f.name == "PHONE"    ? std::to_string(1000 + i % 9000)
                        : f.name == "GROUPS"   ? "AB"
                                               : "";
        if (f.name == "PHONE") v = std::string(size_t(f.width) - v.size(), ' ') + v;
        bytes += pad(v, size_t(f.width));
      }
    }
    bytes += '\x1a';
    FILE* out = std::fopen((office + "/MAILDATA.DBF").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    QuietErrors errors;
    ErrorHandler* h = &errors;
    Files files(Env::posix(), h);
    ReadOnlyFallback fallback;
    TableSettings settings;
    Table t(files, h, fallback, settings);
    t.use(office + "/MAILDATA.DBF", true);
    t.index_on("name", office + "/MAILUSER.NTX");
    t.close();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: cannot build the office in %s\n", office.c_str());
    std::exit(2);
  }
  // An office's folders were made long before anybody uses them.
  struct timespec old[2];
  old[0].tv_sec = std::time(nullptr) - 3600;
  old[0].tv_nsec = 0;
  old[1] = old[0];
  for (const std::string& f : {office, office + "/m"}) ::utimensat(AT_FDCWD, f.c_str(), old, 0);
}

// Runs a program (PATH searched) with its output to `out` ("" keeps it), waits; the seconds.
// With `limit_s`, a run still going after that long is ended and counts as -1 seconds.
inline double run_process(const std::vector<std::string>& argv, const std::string& cwd = "",
                          const std::string& out = "", int* status_out = nullptr,
                          double limit_s = 0) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The administrator's warnings (mail directories of accounts that do not exist here).
  if (out == "/dev/null") posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto t0 = Clock::now();
  pid_t pid;
  int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (err == 0) {
    while (::waitpid(pid, &status, limit_s > 0 ? WNOHANG : 0) == 0) {
      if (seconds_since(t0) > limit_s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (status_out) *status_out = -1;
        return -1;
      }
      ::usleep(2000);
    }
  }
  double s = seconds_since(t0);
  int code = err != 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (status_out) *status_out = code;
  if (code != 0 && !status_out) {
    std::fprintf(stderr, "bench: %s exited with %d\n", argv[0].c_str(), code);
    std::exit(2);
  }
  return s;
}

// `rounds` interleaved rounds of each measurement (set-up before each run is not timed);
// every time taken, by measurement in the order given.
inline std::vector<std::vector<double>> interleaved_times(
    int rounds, const std::vector<std::function<double()>>& runs) {
  std::vector<std::vector<double>> times(runs.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < runs.size(); ++i) times[i].push_back(runs[i]());
  return times;
}

// The same, the median of each.
inline std::vector<double> interleaved(int rounds,
                                       const std::vector<std::function<double()>>& runs) {
  std::vector<double> out;
  for (auto& t : interleaved_times(rounds, runs)) out.push_back(median(t));
  return out;
}

// 10000 as "10,000".
inline std::string count(int n) {
  std::string s = std::to_string(n);
  for (int at = int(s.size()) - 3; at > 0; at -= 3) s.insert(size_t(at), ",");
  return s;
}

inline std::string format_seconds(double s) {
  if (s < 0) return "not run";
  char buf[32];
  if (s < 1)
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// One row of the table; `target` "" when the figure has none.
inline void row(const std::string& figure, const std::string& measured, const std::string& baseline,
                double ratio, const std::string& target) {
  char r[32];
  std::snprintf(r, sizeof r, "%.2fx", ratio);
  std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), measured.c_str(), baseline.c_str(), r,
              target.c_str());
  std::fflush(stdout);
}

// The number after --rounds, or the default; --smoke makes every benchmark tiny.
inline int arg_rounds(int argc, char** argv, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}
inline bool arg_smoke(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--smoke") return true;
  return false;
}

}  // namespace tavimo::bench
