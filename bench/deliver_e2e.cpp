// The delivery agent end to end, as a mail server runs it: one `tavimo-deliver` process per
// message, the message on standard input, into an office of 1,000 users; beside it safecat
// (the Maildir writer of qmail's tools) writing the same messages into a Maildir per user,
// which flushes each file as the agent does. 1,000 and 10,000 messages, in interleaved blocks
// of 1,000 (each program in turn), so that both see the same load on the disk.
//
//   deliver_e2e [--rounds N] [--smoke]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_office.hh"

namespace tavimo::bench {
namespace {

namespace fs = std::filesystem;

std::string deliver_binary() {
  return program("TAVIMO_DELIVER_BINARY", "tavimo-deliver");
}

// A message as a mail server hands it over: trace headers, a MIME text part.
std::string message(int i) {
  std::string m =
      "Return-Path: <ann@example.org>\n"
      "Received: from mx.example.org (mx.example.org [192.0.2.7])\n"
      "\tby tavimo.test (Postfix) with ESMTPS id 4F2A1C0;\n"
      "\tSun, 20 Dec 2026 10:00:00 +0000 (UTC)\n"
      "From: Ann Smith <ann@example.org>\n"
      "To: somebody@tavimo.test\n"
      "Subject: Weekly report number " +
      std::to_string(i) +
      "\n"
      "Date: Sun, 20 Dec 2026 10:00:00 +0000\n"
      "Message-ID: <report." +
      std::to_string(i) +
      "@example.org>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: quoted-printable\n\n";
  for (int line = 0; line < 20; ++line)
    m += "Line " + std::to_string(line) + " of the report: all systems normal, caf=C3=A9 open.\n";
  return m;
}

// Runs argv with `input` as standard input and output to /dev/null; the seconds.
double run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (err == 0) ::waitpid(pid, &status, 0);
  const double s = seconds_since(t0);
  if (err != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "deliver_e2e: %s failed (%d)\n", argv[0].c_str(),
                 err ? err : WEXITSTATUS(status));
    std::exit(2);
  }
  return s;
}

void empty_folder(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int users = smoke ? 20 : 1000;
  const int block = smoke ? 20 : 1000;
  const std::string root = bench_root("deliver");
  const std::string office = root + "/po", maildirs = root + "/maildir", inputs = root + "/in";
  build_office(office, {users, true, true, 0});
  fs::create_directories(inputs);
  for (int u = 0; u < users; ++u) {
    fs::create_directories(maildirs + "/" + std::to_string(u) + "/tmp");
    fs::create_directories(maildirs + "/" + std::to_string(u) + "/new");
  }
  const std::vector<int> sizes = smoke ? std::vector<int>{20} : std::vector<int>{1000, 10000};
  const int most = sizes.back();
  for (int i = 0; i < most; ++i) std::ofstream(inputs + "/" + std::to_string(i)) << message(i);

  auto reset = [&] {
    for (int u = 0; u < users; ++u) {
      empty_folder(mail_dir(office, u));
      empty_folder(maildirs + "/" + std::to_string(u) + "/new");
    }
    fs::remove_all(office + "/deliver-state");
  };
  // Messages [from, from + block) through one program; message i goes to user i % users.
  auto agent = [&](int from) {
    double s = 0;
    for (int i = from; i < from + block; ++i)
      s += run_with_input(
          {deliver_binary(), "--office", office, "--no-notify", "--", user_name(i % users)},
          inputs + "/" + std::to_string(i));
    return s;
  };
  auto safecat = [&](int from) {
    double s = 0;
    for (int i = from; i < from + block; ++i) {
      const std::string box = maildirs + "/" + std::to_string(i % users);
      s +=
          run_with_input({"safecat", box + "/tmp", box + "/new"}, inputs + "/" + std::to_string(i));
    }
    return s;
  };

  for (int n : sizes) {
    // 1,000 messages: rounds of the whole run, the median; 10,000: its ten blocks interleaved.
    const int repeats = n == block ? arg_rounds(argc, argv, 3) : 1;
    std::vector<double> mine, theirs;
    for (int r = 0; r < repeats; ++r) {
      reset();
      double a = 0, b = 0;
      for (int from = 0; from < n; from += block) {
        a += agent(from);
        b += safecat(from);
      }
      mine.push_back(a);
      theirs.push_back(b);
    }
    const double a = median(mine), b = median(theirs);
    row("`tavimo-deliver`, " + count(n) + " messages to " + count(users) + " users, a process each",
        format_seconds(a),
        "safecat, the same messages into a Maildir per user, each flushed: " + format_seconds(b),
        a / b, "1.5x");
  }
  remove_root(root);
  return 0;
}
