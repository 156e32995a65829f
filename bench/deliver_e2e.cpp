// The delivery agent end to end, as a mail server runs it: one `tavimo-deliver` process per
// message, the message on standard input, into an office of 1,000 users, beside the agents an
// administrator might pick instead, each writing the same messages into a Maildir per user on
// the same disk: safecat (qmail's Maildir writer), procmail and maildrop (which flush each
// file, as the agent does) and dovecot-lda. In interleaved blocks (each program in turn), so
// that all see the same load on the disk. Also a burst to one user, in a row and four at a
// time, and 10,000 messages over one LMTP connection.
//
//   deliver_e2e [--rounds N] [--smoke]
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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

// A message that needs MIME work (text and HTML alternatives, an attachment, an encoded
// subject): tavimo-deliver hands it on to tavimo-deliver-mime.
std::string mime_message(int i) {
  std::string m =
      "Return-Path: <ann@example.org>\n"
      "Received: from mx.example.org (mx.example.org [192.0.2.7])\n"
      "\tby tavimo.test (Postfix) with ESMTPS id 4F2A1C1;\n"
      "\tSun, 20 Dec 2026 10:00:00 +0000 (UTC)\n"
      "From: =?UTF-8?Q?Ann_Sm=C3=AFth?= <ann@example.org>\n"
      "To: somebody@tavimo.test\n"
      "Subject: =?UTF-8?Q?R=C3=A9sum=C3=A9?= number " +
      std::to_string(i) +
      "\n"
      "Date: Sun, 20 Dec 2026 10:00:00 +0000\n"
      "Message-ID: <mime." +
      std::to_string(i) +
      "@example.org>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=outer\n\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=inner\n\n"
      "--inner\nContent-Type: text/plain; charset=utf-8\n\n";
  for (int line = 0; line < 8; ++line) m += "Line " + std::to_string(line) + " of the report.\n";
  m += "--inner\nContent-Type: text/html; charset=utf-8\n\n<html><body>";
  for (int line = 0; line < 8; ++line)
    m += "<p>Line " + std::to_string(line) + " of the report.</p>\n";
  m += "</body></html>\n--inner--\n--outer\n"
       "Content-Type: application/pdf; name=report.pdf\n"
       "Content-Disposition: attachment; filename=report.pdf\n"
       "Content-Transfer-Encoding: base64\n\n";
  for (int line = 0; line < 8; ++line)
    m += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFIvRmlsdGVyIC9GbGF0ZUR\n";
  return m + "--outer--\n";
}

// Runs argv with `input` as standard input and output to /dev/null, as the account `uid`
// when given (dovecot-lda refuses root without a user database); the seconds.
double run_with_input(const std::vector<std::string>& argv, const std::string& input,
                      int uid = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY), out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) _exit(126);
    if (uid >= 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0))
      _exit(126);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  const double s = seconds_since(t0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "deliver_e2e: %s failed (%d)\n", argv[0].c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(2);
  }
  return s;
}

void empty_folder(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

// The account dovecot-lda runs as: nobody when the benchmark is root, else the benchmark's.
int lda_uid() {
  return ::geteuid() == 0 ? 65534 : -1;
}

// The agents compared, each delivering message `i` (a file) to user `u`.
struct Agent {
  std::string name;  // as the table names it
  std::function<double(const std::string& input, int u)> deliver;
  std::function<void(int u)> reset;  // empties user u's mailbox
};

// A whole LMTP conversation delivering the messages `from` .. `to` - 1 (message i to user
// i % users), pipelined as a client that does not wait would send it.
std::string lmtp_conversation(int from, int to, int users) {
  std::string c = "LHLO bench.test\r\n";
  for (int i = from; i < to; ++i) {
    c += "MAIL FROM:<ann@example.org>\r\nRCPT TO:<" + user_name(i % users) +
         "@tavimo.test>\r\nDATA\r\n";
    const std::string m = message(i);
    size_t start = 0;
    while (start < m.size()) {
      size_t nl = m.find('\n', start);
      if (nl == std::string::npos) nl = m.size();
      if (m[start] == '.') c += '.';
      c.append(m, start, nl - start);
      c += "\r\n";
      start = nl + 1;
    }
    c += ".\r\n";
  }
  return c + "QUIT\r\n";
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int users = smoke ? 20 : 1000;
  const std::string root = bench_root("deliver");
  const std::string office = root + "/po", peers = root + "/peer", inputs = root + "/in";
  build_office(office, {users, true, true, 0});
  fs::create_directories(inputs);
  const std::vector<std::string> kinds = {"safecat", "procmail", "maildrop", "dovecot"};
  auto box = [&](const std::string& kind, int u) {
    return peers + "/" + kind + "/" + std::to_string(u);
  };
  for (const std::string& k : kinds)
    for (int u = 0; u < users; ++u)
      for (const char* sub : {"/tmp", "/new", "/cur"}) fs::create_directories(box(k, u) + sub);
  if (lda_uid() >= 0) {
    for (int u = 0; u < users; ++u)
      for (const char* sub : {"", "/tmp", "/new", "/cur"})
        if (::chown((box("dovecot", u) + sub).c_str(), uid_t(lda_uid()), gid_t(lda_uid())) != 0)
          return 2;
  }
  // The peers' own settings: deliver to the folder named on the command line, flushed.
  const std::string procmailrc = root + "/procmailrc", maildroprc = root + "/maildroprc",
                    dovecot_conf = root + "/dovecot.conf";
  std::ofstream(procmailrc) << ":0\n$1\n";
  std::ofstream(maildroprc) << "to \"$1\"\n";
  ::chmod(maildroprc.c_str(), 0600);
  std::ofstream(dovecot_conf) << "log_path = /dev/null\ninfo_log_path = /dev/null\nssl = no\n"
                              << "mail_fsync = always\n";
  ::chmod(dovecot_conf.c_str(), 0644);
  ::chmod(root.c_str(), 0755);
  ::chmod(inputs.c_str(), 0755);

  const int most = smoke ? 40 : 10000;
  for (int i = 0; i < most; ++i) std::ofstream(inputs + "/" + std::to_string(i)) << message(i);
  auto input = [&](int i) { return inputs + "/" + std::to_string(i); };

  const Agent tavimo{
      "`tavimo-deliver`",
      [&](const std::string& in, int u) {
        return run_with_input(
            {deliver_binary(), "--office", office, "--no-notify", "--", user_name(u)}, in);
      },
      [&](int u) { empty_folder(mail_dir(office, u)); }};
  auto peer = [&](const std::string& kind) {
    return [&, kind](int u) { empty_folder(box(kind, u) + "/new"); };
  };
  const std::vector<Agent> others = {
      {"safecat",
       [&](const std::string& in, int u) {
         return run_with_input({"safecat", box("safecat", u) + "/tmp", box("safecat", u) + "/new"},
                               in);
       },
       peer("safecat")},
      {"procmail",
       [&](const std::string& in, int u) {
         return run_with_input({"procmail", "-m", procmailrc, box("procmail", u) + "/"}, in);
       },
       peer("procmail")},
      {"maildrop",
       [&](const std::string& in, int u) {
         return run_with_input({"maildrop", maildroprc, box("maildrop", u)}, in);
       },
       peer("maildrop")},
      {"dovecot-lda",
       [&](const std::string& in, int u) {
         return run_with_input(
             {"env", "HOME=" + root, "/usr/lib/dovecot/dovecot-lda", "-c", dovecot_conf, "-o",
              "mail_location=maildir:" + box("dovecot", u), "-f", "ann@example.org"},
             in, lda_uid());
       },
       peer("dovecot")},
  };
  auto reset_all = [&] {
    for (int u = 0; u < users; ++u) {
      tavimo.reset(u);
      for (const Agent& a : others) a.reset(u);
    }
    fs::remove_all(office + "/deliver-state");
  };

  // 1. Per message, beside every peer: messages to 100 users (message i to user i % 100), a
  // process each, in interleaved blocks (each agent in turn), rounds and medians.
  {
    const int n = smoke ? 20 : 1000, to = smoke ? 10 : 100, block = smoke ? 10 : 100;
    const int rounds = arg_rounds(argc, argv, 3);
    std::vector<std::vector<double>> times(others.size() + 1);
    for (int r = 0; r < rounds; ++r) {
      reset_all();
      std::vector<double> sum(others.size() + 1, 0);
      for (int from = 0; from < n; from += block) {
        for (size_t a = 0; a <= others.size(); ++a) {
          const Agent& agent = a == 0 ? tavimo : others[a - 1];
          for (int i = from; i < from + block; ++i) sum[a] += agent.deliver(input(i), i % to);
        }
      }
      for (size_t a = 0; a < sum.size(); ++a) times[a].push_back(sum[a]);
    }
    const double mine = median(times[0]);
    for (size_t a = 1; a < times.size(); ++a) {
      const Agent& p = others[a - 1];
      const bool flushes = p.name == "procmail" || p.name == "maildrop";
      row("`tavimo-deliver`, " + count(n) + " messages to " + count(to) +
              " users, a process each, beside " + p.name,
          format_seconds(mine),
          p.name +
              ", the same messages into a Maildir per user: " + format_seconds(median(times[a])),
          mine / median(times[a]), flushes ? "1.0x" : "");
    }
  }

  // 1b. Messages that need MIME work cost a second program's start: beside procmail.
  {
    const int n = smoke ? 10 : 300, to = smoke ? 10 : 100, block = smoke ? 10 : 100;
    const int rounds = arg_rounds(argc, argv, 3);
    for (int i = 0; i < n; ++i)
      std::ofstream(inputs + "/mime" + std::to_string(i)) << mime_message(i);
    const Agent& procmail = others[1];
    std::vector<double> mine, theirs;
    for (int r = 0; r < rounds; ++r) {
      reset_all();
      double a = 0, b = 0;
      for (int from = 0; from < n; from += block) {
        for (int i = from; i < from + block; ++i)
          a += tavimo.deliver(inputs + "/mime" + std::to_string(i), i % to);
        for (int i = from; i < from + block; ++i)
          b += procmail.deliver(inputs + "/mime" + std::to_string(i), i % to);
      }
      mine.push_back(a);
      theirs.push_back(b);
    }
    row("`tavimo-deliver`, " + count(n) +
            " messages that need MIME work (HTML, an attachment) to " + count(to) +
            " users, a process each",
        format_seconds(median(mine)),
        "procmail, the same messages into a Maildir per user: " + format_seconds(median(theirs)),
        median(mine) / median(theirs), "");
  }

  // 2. A burst to one user: 100 messages, a process each, in a row and four at a time.
  {
    const int n = smoke ? 12 : 100, rounds = arg_rounds(argc, argv, 3);
    const Agent& safecat = others[0];
    for (const int lanes : {1, 4}) {
      std::vector<double> mine, theirs;
      for (int r = 0; r < rounds; ++r) {
        for (const Agent* a : {&tavimo, &safecat}) {
          a->reset(0);
          fs::remove_all(office + "/deliver-state");
          const auto t0 = Clock::now();
          std::vector<std::thread> threads;
          for (int lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane, a] {
              for (int i = lane; i < n; i += lanes) a->deliver(input(i), 0);
            });
          for (auto& t : threads) t.join();
          (a == &tavimo ? mine : theirs).push_back(seconds_since(t0));
        }
      }
      row("`tavimo-deliver`, a burst of " + count(n) + " messages to one user, a process each, " +
              (lanes == 1 ? std::string("in a row") : "four at a time"),
          format_seconds(median(mine)),
          "safecat, the same messages into one Maildir: " + format_seconds(median(theirs)),
          median(mine) / median(theirs), "2x");
    }
  }

  // 2b. A burst to a user who keeps many saved messages in the mail folder (old mail lives
  // beside new mail), beside safecat into a Maildir with as many in cur/: the cost of a
  // delivery should not grow with what the folder already holds.
  {
    const int n = smoke ? 12 : 100, rounds = arg_rounds(argc, argv, 3);
    const std::string mine_dir = mail_dir(office, 0), theirs_dir = box("safecat", 0);
    const std::vector<int> kept = smoke ? std::vector<int>{300} : std::vector<int>{1000, 10000};
    int made = 0;
    for (const int saved : kept) {
      for (; made < saved; ++made) {
        char name[64];
        std::snprintf(name, sizeof name, "S%07d.TXT", made);
        std::ofstream(mine_dir + "/" + name) << "saved\r\n\x1a";
        std::snprintf(name, sizeof name, "%d.M%dP1.host:2,S", 1700000000 + made, made);
        std::ofstream(theirs_dir + "/cur/" + name) << "saved\n";
      }
      auto drop_new = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(mine_dir, ec))
          if (e.path().extension() == ".NEW") fs::remove(e.path(), ec);
        empty_folder(theirs_dir + "/new");
        fs::remove_all(office + "/deliver-state");
      };
      std::vector<double> mine, theirs;
      for (int r = 0; r < rounds; ++r) {
        for (const Agent* a : {&tavimo, &others[0]}) {
          drop_new();
          double t = 0;
          for (int i = 0; i < n; ++i) t += a->deliver(input(i), 0);
          (a == &tavimo ? mine : theirs).push_back(t);
        }
      }
      drop_new();
      row("`tavimo-deliver`, a burst of " + count(n) + " messages to one user with " +
              count(saved) + " saved messages, a process each, in a row",
          format_seconds(median(mine)),
          "safecat, the same messages into a Maildir with " + count(saved) +
              " in cur/: " + format_seconds(median(theirs)),
          median(mine) / median(theirs), "2x");
    }
    empty_folder(mine_dir);
    empty_folder(theirs_dir + "/cur");
  }

  // 3. Many messages to many users: a process each beside safecat, and over one LMTP
  // connection.
  {
    const int block = smoke ? 20 : 1000;
    const std::vector<int> sizes = smoke ? std::vector<int>{40} : std::vector<int>{1000, 10000};
    const Agent& safecat = others[0];
    for (int n : sizes) {
      // 1,000 messages: rounds of the whole run, the median; 10,000: its blocks interleaved.
      const int repeats = n == block ? arg_rounds(argc, argv, 3) : 1;
      std::vector<double> mine, theirs;
      for (int r = 0; r < repeats; ++r) {
        reset_all();
        double a = 0, b = 0;
        for (int from = 0; from < n; from += block) {
          for (int i = from; i < from + block; ++i) a += tavimo.deliver(input(i), i % users);
          for (int i = from; i < from + block; ++i) b += safecat.deliver(input(i), i % users);
        }
        mine.push_back(a);
        theirs.push_back(b);
      }
      row("`tavimo-deliver`, " + count(n) + " messages to " + count(users) +
              " users, a process each",
          format_seconds(median(mine)),
          "safecat, the same messages into a Maildir per user, each flushed: " +
              format_seconds(median(theirs)),
          median(mine) / median(theirs), "1.5x");
    }
    // One connection for all the messages, beside safecat's process per message in blocks
    // interleaved before and after it.
    const int n = smoke ? 40 : 10000;
    reset_all();
    const std::string conversation = root + "/lmtp";
    std::ofstream(conversation) << lmtp_conversation(0, n, users);
    double b = 0;
    for (int i = 0; i < n / 2; ++i) b += safecat.deliver(input(i), i % users);
    const double a = run_with_input({deliver_binary(), "--lmtp", "--office", office, "--no-notify"},
                                    conversation);
    for (int i = n / 2; i < n; ++i) b += safecat.deliver(input(i), i % users);
    size_t delivered = 0;
    for (int u = 0; u < users; ++u)
      for (const auto& e : fs::directory_iterator(mail_dir(office, u)))
        delivered += e.is_regular_file();
    if (delivered != size_t(n)) {
      std::fprintf(stderr, "deliver_e2e: LMTP delivered %zu of %d messages\n", delivered, n);
      return 2;
    }
    row("`tavimo-deliver --lmtp`, " + count(n) + " messages to " + count(users) +
            " users over one connection",
        format_seconds(a),
        "safecat, the same messages into a Maildir per user, a process each: " + format_seconds(b),
        a / b, "");
  }
  remove_root(root);
  return 0;
}
