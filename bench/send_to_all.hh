// One send to `*` by the real program in a pseudo-terminal, timed from F10 until the delivery
// report asks for a key, and the mail directories emptied again afterwards.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e_office.hh"

namespace tavimo::bench {

inline const std::string kBody = "The quick brown fox jumps over the lazy dog.";

// Empties every mail directory; the number of files there were. The removals are flushed
// before the next round starts: otherwise the next round's first flush commits them, and with
// it the discard of every block they freed (one request a block on a disk mounted with
// `discard`), which is the benchmark's own clearing up, not the next round's work.
inline int empty_mail_dirs(const std::string& office, int users) {
  int n = 0;
  for (int i = 0; i < users; ++i)
    for (const auto& e : std::filesystem::directory_iterator(mail_dir(office, i))) {
      std::filesystem::remove(e.path());
      ++n;
    }
  if (int fd = ::open(office.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  return n;
}

// The file the program writes: its header, the body, CR LF and the end mark (the date as
// long as the program's).
inline std::string message_bytes() {
  return "From: ALICE \r\nTo:   *\r\nDate: 20/12/26  03:00:00\r\n\r\n" + kBody + "\r\n\x1a";
}

// The baseline: a loop that writes the same files the same way (hidden temporary, write,
// fsync, publish without replacing: renameat2's no-replace flag, or with `link` link and
// unlink, as the program does where the flag is refused), then empties the directories.
inline double plain_loop(const std::string& office, int users, bool link = false) {
  const std::string text = message_bytes();
  auto t0 = Clock::now();
  for (int i = 0; i < users; ++i) {
    const std::string dir = mail_dir(office, i);
    const std::string temp = dir + "/.tavimo-loop00", name = dir + "/L2012345.NEW";
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::pwrite(fd, text.data(), text.size(), 0) == long(text.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && (link ? ::link(temp.c_str(), name.c_str()) == 0 && ::unlink(temp.c_str()) == 0
                     : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(),
                                   RENAME_NOREPLACE) == 0);
    if (!ok) {
      std::perror("loop");
      std::exit(2);
    }
  }
  double s = seconds_since(t0);
  empty_mail_dirs(office, users);
  return s;
}

struct SendResult {
  double seconds = 0;
  long peak_kb = 0;  // of the process started (the program, or a wrapper before it)
};

// One send to `*` through `binary` (the program, or a wrapper such as strace whose arguments
// in `o.args` name the program); `o` may also put it elsewhere (another workstation's mount
// namespace).
inline SendResult timed_send(const std::string& office, int users, test::RunOptions o = {},
                             std::string binary = "") {
  o.cwd = office;
  o.env["MAILID"] = "ALICE";
  if (binary.empty()) binary = tavimo_binary();
  test::VTerm t(binary, o);
  // `first`: on the first output that shows it (a timed end), else on a settled screen.
  auto need = [&](const std::string& text, int row, int ms, bool first = false) {
    if (!(first ? t.first_shows(text, row, ms) : t.wait_for(text, row, ms))) {
      std::fprintf(stderr, "bench: no \"%s\":\n%s\n", text.c_str(), t.screen().c_str());
      std::exit(2);
    }
  };
  need("S)end a message", 11, 60000);
  t.send("S");
  need("User(s)/Group(s) to send to ..", 24, 5000);
  t.send("*");
  t.key("Enter");
  need("Press F1 for help, F10 to send, Esc to abort", 24, 5000);
  t.send(kBody);
  t.settle(50);
  SendResult r;
  auto t0 = Clock::now();
  t.key("F10");
  need("Press any key to continue...", 24, 3600 * 1000, true);
  r.seconds = seconds_since(t0);
  need("Press any key to continue...", 24, 5000);
  r.peak_kb = peak_kb(t.pid());
  t.send(" ");
  need("S)end a message", 11, 10000);
  t.send("Q");
  t.wait_exit(5000);
  if (int n = empty_mail_dirs(office, users); n != users) {
    std::fprintf(stderr, "bench: %d of %d users reached\n", n, users);
    std::exit(2);
  }
  return r;
}

inline double send_all(const std::string& office, int users, test::RunOptions o = {}) {
  return timed_send(office, users, std::move(o)).seconds;
}

}  // namespace tavimo::bench
