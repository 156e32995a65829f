// Send to `*` end to end: the real program in a pseudo-terminal, from F10 until the delivery
// report asks for a key, against a loop in this process that writes the same files the same
// way (hidden temporary, write, fsync, publish without replacing). MAILDIR in the exact case
// and in upper case, at 1,000 and 10,000 users.
//
//   send_e2e [--rounds N] [--smoke]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "send_to_all.hh"

namespace tavimo::bench {
namespace {

// The file the program writes: its header, the body, CR LF and the end mark (the date as
// long as the program's).
std::string message_bytes() {
  return "From: ALICE \r\nTo:   *\r\nDate: 20/12/26  03:00:00\r\n\r\n" + kBody + "\r\n\x1a";
}

double loop(const std::string& office, int users) {
  const std::string text = message_bytes();
  auto t0 = Clock::now();
  for (int i = 0; i < users; ++i) {
    const std::string dir = mail_dir(office, i);
    const std::string temp = dir + "/.tavimo-loop00";
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::pwrite(fd, text.data(), text.size(), 0) != long(text.size()) ||
        ::fsync(fd) != 0) {
      std::perror("loop");
      std::exit(2);
    }
    ::close(fd);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, (dir + "/L2012345.NEW").c_str(),
                    RENAME_NOREPLACE) != 0) {
      std::perror("loop");
      std::exit(2);
    }
  }
  double s = seconds_since(t0);
  empty_mail_dirs(office, users);
  return s;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  struct Size {
    int users, rounds;
  };
  std::vector<Size> sizes = smoke ? std::vector<Size>{{20, 1}}
                                  : std::vector<Size>{{1000, arg_rounds(argc, argv, 3)},
                                                      {10000, arg_rounds(argc, argv, 3)}};
  std::vector<double> exact_times, upper_times;
  for (const Size& size : sizes) {
    const std::string root = bench_root("send");
    const std::string exact = root + "/exact", upper_office = root + "/upper";
    build_office(exact, {size.users, true, false, 0});
    build_office(upper_office, {size.users, true, true, 0});
    auto times =
        interleaved_times(size.rounds, {[&] { return loop(exact, size.users); },
                                        [&] { return send_all(exact, size.users); },
                                        [&] { return loop(upper_office, size.users); },
                                        [&] { return send_all(upper_office, size.users); }});
    // One loop, one baseline: the fsync times of this disk vary from run to run far more
    // than the two offices differ, so the runs of both loops make its median.
    std::vector<double> loops = times[0];
    loops.insert(loops.end(), times[2].begin(), times[2].end());
    const std::vector<double> m{median(loops), median(times[1]), median(loops), median(times[3])};
    std::string n = count(size.users);
    row("send to `*`, " + n + " users, MAILDIR exact case", format_seconds(m[1]),
        "C loop, same files, fsync and no-replace publish (all its runs): " + format_seconds(m[0]),
        m[1] / m[0], size.users == 10000 ? "1.3x" : "");
    row("send to `*`, " + n + " users, MAILDIR upper case", format_seconds(m[3]),
        "the same loop (all its runs): " + format_seconds(m[2]), m[3] / m[2],
        size.users == 10000 ? "1.5x" : "");
    exact_times.push_back(m[1]);
    upper_times.push_back(m[3]);
    remove_root(root);
  }
  if (exact_times.size() == 2) {
    row("send to `*`, growth 1,000 to 10,000 users, exact case", format_seconds(exact_times[1]),
        "1,000 users: " + format_seconds(exact_times[0]), exact_times[1] / exact_times[0], "12x");
    row("send to `*`, growth 1,000 to 10,000 users, upper case", format_seconds(upper_times[1]),
        "1,000 users: " + format_seconds(upper_times[0]), upper_times[1] / upper_times[0], "12x");
  }
  return 0;
}
