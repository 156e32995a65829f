// Delivery of one message of about 2 KB to 1,000 users, each with a mail directory of their
// own, through the program's own delivery and notification code, against a plain loop that
// writes the same files with the same durability (write, fsync, publish without replacing)
// and, with a notification, against the same number of plain `sh -c true` runs.
//
//   delivery_bench [users] [directory]     (defaults: 1000, $TMPDIR or /tmp)
//
// Each figure is the median of three runs; the ratios are program time over baseline time.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/msgfiles.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/runtime.hh"
#include "runtime/term/terminal.hh"
#include "send/notify.hh"
#include "send/sendone.hh"
#include "session/expansion.hh"

extern char** environ;

namespace tavimo {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string message_text() {
  std::string text = "From: ALICE \r\nTo:   *\r\nDate: 20/12/26  03:00:00\r\n\r\n";
  while (text.size() < 2000)
    text += "The quick brown fox jumps over the lazy dog, and then some more text.\r\n";
  return text;
}

std::vector<std::string> make_dirs(const std::string& root, int n) {
  std::vector<std::string> dirs;
  for (int i = 0; i < n; ++i) {
    dirs.push_back(root + "/U" + std::to_string(i));
    std::filesystem::create_directories(dirs.back());
  }
  return dirs;
}

// The program's way: for each user a copy by deliver_copy (retried at the next tick should
// the name be taken) and the expanded notification command run through the interpreter.
// Time spent in the notifications of the last program_send.
double notifying = 0;

double program_send(Runtime& rt, const std::vector<std::string>& dirs, const std::string& text,
                    const std::string* command) {
  notifying = 0;
  auto t0 = Clock::now();
  for (const std::string& dir : dirs) {
    LocalTime now = rt.env.now();
    std::string path;
    while (!deliver_copy(rt.files, dir, text, now, &path)) now = next_tick(rt.env, now);
    if (command != nullptr) {
      auto n0 = Clock::now();
      run_notification(rt.env, "command.com", EXPANSION(rt, *command), true, "");
      notifying += seconds_since(n0);
    }
  }
  return seconds_since(t0);
}

// The same files in a plain loop: a hidden temporary file, write, fsync, then a rename that
// refuses to replace.
double plain_writes(const std::vector<std::string>& dirs, const std::string& text) {
  std::string bytes = text + '\x1a';
  auto t0 = Clock::now();
  for (const std::string& dir : dirs) {
    std::string temp = dir + "/.plain.tmp";
    std::string final_name = dir + "/PLAIN.NEW";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
      std::perror("plain write");
      std::exit(1);
    }
    ::close(fd);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) != 0) {
      std::perror("renameat2");
      std::exit(1);
    }
  }
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double plain_true_runs(int n) {
  char sh[] = "/bin/sh", c[] = "-c", t[] = "true";
  char* argv[] = {sh, c, t, nullptr};
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) std::exit(1);
    int status;
    waitpid(pid, &status, 0);
  }
  return seconds_since(t0);
}

int run(int argc, char** argv) {
  int users = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string base = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string tmpl = base + "/tavimo-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;

  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  const std::string text = message_text();
  std::printf("delivery of %zu bytes to %d users in %s\n", text.size() + 1, users, root.c_str());

  // Each measurement is the median of three, in fresh directories, program and baseline
  // taking turns so that neither profits from the other's warm caches.
  int serial = 0;
  auto round = [&](const std::string* command) {
    std::vector<double> program, plain, notify_share;
    for (int rep = 0; rep < 3; ++rep) {
      std::string tag = std::to_string(serial++);
      std::vector<std::string> a = make_dirs(root + "/p" + tag, users);
      std::vector<std::string> b = make_dirs(root + "/b" + tag, users);
      program.push_back(program_send(rt, a, text, command));
      notify_share.push_back(notifying);
      plain.push_back(plain_writes(b, text));
    }
    if (command != nullptr)
      std::printf("  (of the send, notifications took %.3f s)\n", median(notify_share));
    return std::make_pair(median(program), median(plain));
  };

  const std::string empty_command;
  auto [send_empty, writes1] = round(&empty_command);
  std::printf("empty notification: send %.3f s, plain writes %.3f s, ratio %.2f\n", send_empty,
              writes1, send_empty / writes1);

  const std::string true_command = "true";
  auto [send_true, writes2] = round(&true_command);
  std::vector<double> r;
  for (int rep = 0; rep < 3; ++rep) r.push_back(plain_true_runs(users));
  double runs = median(r);
  std::printf("notification `true`: send %.3f s, %d plain `sh -c true` runs %.3f s, ratio %.2f\n",
              send_true, users, runs, send_true / runs);
  std::printf("  (against plain writes plus plain runs %.3f s: ratio %.2f)\n", writes2 + runs,
              send_true / (writes2 + runs));

  auto [send_none, writes3] = round(nullptr);
  std::printf("delivery alone, no notification: send %.3f s, plain writes %.3f s, ratio %.2f\n",
              send_none, writes3, send_none / writes3);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace tavimo

int main(int argc, char** argv) {
  return tavimo::run(argc, argv);
}
