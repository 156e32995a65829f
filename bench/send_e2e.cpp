// Send to `*` end to end: the real program in a pseudo-terminal, from F10 until the delivery
// report asks for a key, against a loop in this process that writes the same files the same
// way (hidden temporary, write, the same ACL, fsync, publish without replacing). MAILDIR in
// the exact case and in upper case, at 1,000, 10,000 and 100,000 users, on the disk and on a
// tmpfs of its own, where the flush costs almost nothing and the program's own cost per copy
// shows. Also the system calls per copy (strace -c, where installed) and the peak resident
// memory of the session.
//
//   send_e2e [--rounds N] [--smoke] [--users N] [--place disk|tmpfs]
//
// --users measures that one size (for profiling: TAVIMO_BINARY may be a wrapper).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e_office.hh"
#include "send/copy_group.hh"
#include "send_to_all.hh"

namespace tavimo::bench {
namespace {

const char* const kStrace = "/usr/bin/strace";
// The time the sends and loops on the disk may take at one size.
constexpr double kDiskSecondsAllowed = 15 * 60;

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The access ACL the program gives a copy, in the kernel's form: the writer reads and
// writes, the folder's owner (when somebody else) reads, nobody else.
std::string mail_acl(uid_t writer, uid_t folder_owner) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  std::vector<Entry> entries{{0x01, 6, ~0u}, {0x04, 0, ~0u}, {0x20, 0, ~0u}};
  if (writer != folder_owner) {
    entries.insert(entries.begin() + 1, {0x02, 4, folder_owner});
    entries.insert(entries.end() - 1, {0x10, 4, ~0u});
  }
  std::string v;
  put_le(v, 2, 4);
  for (const Entry& e : entries) {
    put_le(v, e.tag, 2);
    put_le(v, e.perm, 2);
    put_le(v, e.id, 4);
  }
  return v;
}

[[noreturn]] void loop_failed(const std::string& what) {
  std::perror(("send_e2e: loop: " + what).c_str());
  std::exit(2);
}

// The loop writes each file whole (create, write, ACL) and publishes it after its flush.
// With `group` above 1 it writes that many before flushing and publishing them in turn, with
// their flush started as each is written, as the program does: the first flush of a group
// then waits for the disk for all of them.
double loop(const std::string& office, int users, int group = 1) {
  const std::string text = message_bytes();
  const uid_t me = ::geteuid();
  struct Held {
    int fd;
    std::string temp, name;
  };
  std::vector<Held> held;
  auto publish = [&] {
    for (const Held& h : held) {
      if (::fsync(h.fd) != 0) loop_failed("fsync");
      ::close(h.fd);
      if (::renameat2(AT_FDCWD, h.temp.c_str(), AT_FDCWD, h.name.c_str(), RENAME_NOREPLACE) != 0)
        loop_failed("rename");
    }
    held.clear();
  };
  auto t0 = Clock::now();
  for (int i = 0; i < users; ++i) {
    const std::string dir = mail_dir(office, i);
    const std::string temp = dir + "/.tavimo-loop00";
    const std::string acl = mail_acl(me, mail_dir_owner(i));
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0 || ::pwrite(fd, text.data(), text.size(), 0) != long(text.size()))
      loop_failed("write");
    if (::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
      loop_failed("acl");
    if (group > 1) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    held.push_back({fd, temp, dir + "/L2012345.NEW"});
    if (int(held.size()) >= group) publish();
  }
  publish();
  double s = seconds_since(t0);
  empty_mail_dirs(office, users);
  return s;
}

// One send to everybody under `strace -c -o trace`.
SendResult traced_send(const std::string& office, int users, const std::string& trace) {
  test::RunOptions o;
  o.args = {"-f", "-c", "-o", trace, tavimo_binary()};
  return timed_send(office, users, o, kStrace);
}

// System calls of one traced send: by name, and "total".
std::map<std::string, double> traced_calls(const std::string& office, int users) {
  const std::string out = office + "/../strace.txt";
  traced_send(office, users, out);
  std::map<std::string, double> calls;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"; the total is summed here.
    if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0])) || w.back() == "total")
      continue;
    const double n = std::atof(w[3].c_str());
    calls[w.back()] += n;
    calls["total"] += n;
  }
  std::filesystem::remove(out);
  return calls;
}

// A tmpfs mounted for the run (as root), else /dev/shm; unmounted at the end, also when the
// benchmark gives up on the way.
class Tmpfs {
 public:
  Tmpfs() {
    dir_ = bench_base() + "/t" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tavimo-bench", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       "mode=0755,size=8g") == 0;
    if (!mounted_) {
      std::filesystem::remove(dir_);
      dir_ = "/dev/shm/tvb" + std::to_string(::getpid());
      std::filesystem::create_directories(dir_);
      std::fprintf(stderr, "send_e2e: cannot mount a tmpfs, using %s\n", dir_.c_str());
    }
    current_ = this;
    std::atexit([] {
      if (current_) current_->remove();
    });
  }
  ~Tmpfs() { remove(); }
  const std::string& dir() const { return dir_; }

 private:
  void remove() {
    current_ = nullptr;
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    mounted_ = false;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::remove(bench_base(), ec);
  }
  static inline Tmpfs* current_ = nullptr;
  std::string dir_;
  bool mounted_ = false;
};

struct Medians {
  double loop = 0, exact = 0, upper = 0;
  double grouped_loop = 0;  // on the disk only
  long peak_kb = 0;
};

Medians measure(const std::string& root, int users, int rounds, bool grouped_loop) {
  const std::string exact = root + "/exact", upper_office = root + "/upper";
  if (mail_dir(upper_office, users - 1).size() > 40) {
    std::fprintf(stderr, "send_e2e: %s is longer than MAILDIR holds\n", root.c_str());
    std::exit(2);
  }
  build_office(exact, {users, true, false, 0, true});
  build_office(upper_office, {users, true, true, 0, true});
  long peak = 0;
  auto send = [&](const std::string& office) {
    SendResult r = timed_send(office, users);
    peak = std::max(peak, r.peak_kb);
    return r.seconds;
  };
  std::vector<std::function<double()>> runs{
      [&] { return loop(exact, users); }, [&] { return send(exact); },
      [&] { return loop(upper_office, users); }, [&] { return send(upper_office); }};
  if (grouped_loop) runs.push_back([&] { return loop(exact, users, tavimo::CopyGroup::kSize); });
  auto times = interleaved_times(rounds, runs);
  // One loop, one baseline: the flush times of a disk vary from run to run far more than
  // the two offices differ, so the runs of both loops make its median.
  std::vector<double> loops = times[0];
  loops.insert(loops.end(), times[2].begin(), times[2].end());
  return {median(loops), median(times[1]), median(times[3]), grouped_loop ? median(times[4]) : 0.0,
          peak};
}

// "newfstatat 8.0, openat 3.0, ..." for the calls that differ most per copy.
std::string per_copy_text(const std::map<std::string, double>& small,
                          const std::map<std::string, double>& big, double copies) {
  std::vector<std::pair<double, std::string>> per;
  for (const auto& [name, n] : big) {
    if (name == "total") continue;
    auto it = small.find(name);
    double d = (n - (it == small.end() ? 0 : it->second)) / copies;
    if (d >= 0.5) per.push_back({d, name});
  }
  std::sort(per.rbegin(), per.rend());
  std::string s;
  for (const auto& [d, name] : per) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.1f", s.empty() ? "" : ", ", name.c_str(), d);
    s += buf;
  }
  return s;
}

std::string verdict(double ratio, double target) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1fx: %s", target, ratio <= target ? "met" : "missed");
  return buf;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  std::vector<int> sizes =
      smoke ? std::vector<int>{20, 200} : std::vector<int>{1000, 10000, 100000};
  std::string only_place;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--users") sizes = {std::max(2, std::atoi(argv[i + 1]))};
    if (std::string(argv[i]) == "--place") only_place = argv[i + 1];
  }
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 3);
  const int target_size = smoke ? sizes[1] : 10000;
  const bool can_trace = ::access(kStrace, X_OK) == 0;

  struct Place {
    std::string name;
    double exact_target, upper_target;
  };
  const std::vector<Place> places{{"disk", 1.2, 1.3}, {"tmpfs", 2.0, 2.0}};
  std::map<std::string, std::map<int, Medians>> all;
  std::map<int, std::map<std::string, double>> traced_exact, traced_upper;
  long peak_big = 0, peak_small = 0;
  Tmpfs tmpfs;
  for (int users : sizes) {
    for (const Place& place : places) {
      if (!only_place.empty() && place.name != only_place) continue;
      const std::string n = count(users);
      // A disk whose flush is slow (other work on this machine) makes 100,000 copies take
      // long: the rounds at a size are cut to what fits the time allowed, judged from the
      // loop at the size before.
      // Other work on the machine moves single runs by a fifth to a third, more than the
      // targets leave: more rounds steady the medians, on the disk up to the size the targets
      // are set at (as far as the time allowed goes) and on the tmpfs, where a send to 10,000
      // takes a fifth of a second and the growth to 100,000 is judged from it.
      int place_rounds = place.name == "tmpfs"  ? 5 * rounds
                         : users <= target_size ? 3 * rounds
                                                : rounds;
      auto before = all[place.name].find(sizes[0]);
      for (auto it = all[place.name].begin(); it != all[place.name].end(); ++it)
        if (it->first < users) before = it;
      if (place.name == "disk" && before != all[place.name].end() && before->first < users) {
        const double run_s = before->second.loop * users / before->first;
        place_rounds = std::min(place_rounds, int(kDiskSecondsAllowed / (4 * run_s)));
        if (place_rounds < 1) {
          char why[160];
          std::snprintf(why, sizeof why,
                        "not run: the flush takes %.1f ms a copy here, so one round would take "
                        "%.0f minutes",
                        before->second.loop / before->first * 1e3, 4 * run_s / 60);
          for (const char* c : {"exact", "upper"})
            row("send to `*`, " + n + " users, disk, MAILDIR " + c + " case", why, "", 0, "");
          continue;
        }
      }
      // MAILDIR holds 40 characters: the paths stay short.
      const std::string root = place.name == "disk" ? bench_root("send") : tmpfs.dir();
      Medians m = measure(root, users, place_rounds, place.name == "disk");
      all[place.name][users] = m;
      const bool at_target = users == target_size;
      row("send to `*`, " + n + " users, " + place.name + ", MAILDIR exact case",
          format_seconds(m.exact),
          "C loop, same files, ACL, fsync and no-replace publish (all its runs): " +
              format_seconds(m.loop),
          m.exact / m.loop, at_target ? verdict(m.exact / m.loop, place.exact_target) : "");
      row("send to `*`, " + n + " users, " + place.name + ", MAILDIR upper case",
          format_seconds(m.upper), "the same loop (all its runs): " + format_seconds(m.loop),
          m.upper / m.loop, at_target ? verdict(m.upper / m.loop, place.upper_target) : "");
      // The program flushes its copies in groups: beside a loop that does the same, what the
      // program adds to each copy shows on the disk too.
      if (m.grouped_loop > 0)
        row("send to `*`, " + n + " users, disk, MAILDIR exact case, beside the grouped loop",
            format_seconds(m.exact),
            "C loop flushing " + std::to_string(tavimo::CopyGroup::kSize) +
                " copies together as the program does: " + format_seconds(m.grouped_loop),
            m.exact / m.grouped_loop, "");
      if (users == sizes.front()) peak_small = std::max(peak_small, m.peak_kb);
      if (users == sizes.back()) peak_big = std::max(peak_big, m.peak_kb);
      // The calls are counted where the flush does not hide them, at the two smaller sizes;
      // the difference per copy leaves out the start-up.
      if (can_trace && sizes.size() > 1 && place.name == "tmpfs" && users <= target_size) {
        traced_exact[users] = traced_calls(root + "/exact", users);
        traced_upper[users] = traced_calls(root + "/upper", users);
      }
      if (place.name == "disk") {
        remove_root(root);
      } else {
        std::filesystem::remove_all(root + "/exact");
        std::filesystem::remove_all(root + "/upper");
      }
    }
  }
  for (const Place& place : places) {
    if (sizes.size() < 2 || (!only_place.empty() && place.name != only_place)) continue;
    const int from = sizes[sizes.size() - 2], to = sizes.back();
    if (!all[place.name].count(from) || !all[place.name].count(to)) continue;
    const Medians& a = all[place.name][from];
    const Medians& b = all[place.name][to];
    const std::string span = count(from) + " to " + count(to) + " users, " + place.name;
    row("send to `*`, growth " + span + ", exact case", format_seconds(b.exact),
        count(from) + " users: " + format_seconds(a.exact), b.exact / a.exact,
        verdict(b.exact / a.exact, 11));
    row("send to `*`, growth " + span + ", upper case", format_seconds(b.upper),
        count(from) + " users: " + format_seconds(a.upper), b.upper / a.upper,
        verdict(b.upper / a.upper, 11));
  }
  if (can_trace && traced_exact.size() >= 2) {
    const int from = sizes[0], to = target_size;
    const double copies = to - from;
    auto per_copy = [&](std::map<int, std::map<std::string, double>>& t) {
      return (t[to]["total"] - t[from]["total"]) / copies;
    };
    const double exact = per_copy(traced_exact), upper = per_copy(traced_upper);
    const std::string span = " (tmpfs, strace -c, " + count(from) + " to " + count(to) + " users)";
    char e[32], u[32];
    std::snprintf(e, sizeof e, "%.1f: ", exact);
    std::snprintf(u, sizeof u, "%.1f: ", upper);
    const std::string loop_calls = "the loop: 6 (open, write, ACL, fsync, close, rename)";
    row("system calls per copy, MAILDIR exact case" + span,
        e + per_copy_text(traced_exact[from], traced_exact[to], copies), loop_calls, exact / 6, "");
    row("system calls per copy, MAILDIR upper case" + span,
        u + per_copy_text(traced_upper[from], traced_upper[to], copies), loop_calls, upper / 6, "");
    // What upper case costs beyond the exact case is paid once per folder: the folder that
    // holds every recipient's is listed once, so a copy costs the same in both cases.
    char d[32];
    std::snprintf(d, sizeof d, "%.1f", upper - exact);
    row("system calls per copy, upper case beyond exact case" + span, d,
        "none: paid once per folder, not per copy", upper - exact,
        upper - exact <= 0.25 ? "once per folder: met" : "once per folder: missed");
  }
  char measured[32], base[96];
  std::snprintf(measured, sizeof measured, "%.1f MB", peak_big / 1024.0);
  std::snprintf(base, sizeof base, "the same send to %s users: %.1f MB",
                count(sizes.front()).c_str(), peak_small / 1024.0);
  row("peak resident memory, send to `*`, " + count(sizes.back()) + " users", measured, base,
      double(peak_big) / double(std::max(1L, peak_small)),
      peak_big < 16 * 1024 ? "under 16 MB: met" : "under 16 MB: missed");
  return 0;
}
