// A send to addresses end to end: the real program in a pseudo-terminal answering a message
// to all it names (1, 10 and 100 addresses), timed from F10 until the delivery report asks
// for a key, beside the same message piped into the same sendmail by hand. The mail server is
// a Postfix instance of the benchmark's own (the tests' fixture) that discards what it is
// handed, so both sides pay the same queue file and flush. Needs root (to start Postfix).
//
//   mail_out_e2e [--rounds N] [--smoke]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/postfix_fixture.hh"
#include "e2e_office.hh"
#include "mail/outbound_message.hh"

namespace tavimo::bench {
namespace {

// The fixture's own domain, which it delivers itself.
const char* const kDomain = "tavimo.test";

std::vector<std::string> addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("u" + std::to_string(i) + "@b.io");
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A message from outside in ALICE's mail directory that names `n` addresses besides her.
void put_message(const std::string& office, int n) {
  const std::string text =
      "From: u0@b.io\r\nTo:   ALICE\r\nDate: 02/01/27  10:00:00\r\n\r\n"
      "From: u0@b.io\r\nTo: alice@" +
      std::string(kDomain) + "\r\nCc: " + joined(addresses(n)) +
      "\r\nSubject: Figures\r\nMessage-ID: <figures@b.io>\r\n\r\nThe quarterly figures are "
      "in.\r\n\x1a";
  test::PostOffice::write_file(mail_dir(office, 0) + "/A0100001.NEW", text);
}

// What the program hands over for that answer, made the same way.
std::string handed_message(int n) {
  OutboundMessage m;
  m.from_name = "Full Name 0";
  m.from_address = std::string("alice@") + kDomain;
  m.to = {"u0@b.io"};
  const std::vector<std::string> all = addresses(n);
  m.cc.assign(all.begin() + 1, all.end());
  m.subject = "Re: Figures";
  m.message_id = new_message_id(kDomain);
  m.in_reply_to = "figures@b.io";
  m.date = ::time(nullptr);
  m.text = "u0@b.io wrote:\n> The quarterly figures are in.\n\n";
  return format_outbound(m);
}

// `sendmail -oi -f alice@... -- ADDRESSES < message`, as a user pipes a message by hand.
double by_hand(const std::string& conf, const std::string& message_file, int n) {
  std::vector<std::string> argv = {"/usr/sbin/sendmail", "-oi", "-f",
                                   std::string("alice@") + kDomain, "--"};
  for (const std::string& a : addresses(n)) argv.push_back(a);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_strings = {"MAIL_CONFIG=" + conf, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, message_file.c_str(), O_RDONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  int status = 0;
  const int err = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mail_out_e2e: sendmail by hand failed\n");
    std::exit(2);
  }
  return seconds_since(t0);
}

// One answer to all from the reader's view, timed from F10 to the report's key prompt.
double answer_to_all(const std::string& office, const std::string& conf) {
  test::RunOptions o;
  o.cwd = office;
  o.env["MAILID"] = "ALICE";
  o.env["MAIL_CONFIG"] = conf;
  test::VTerm t(tavimo_binary(), o);
  // `first`: on the first output that shows it (a timed end), else on a settled screen.
  auto need = [&](const std::string& text, int row, int ms, bool first = false) {
    if (!(first ? t.first_shows(text, row, ms) : t.wait_for(text, row, ms))) {
      std::fprintf(stderr, "mail_out_e2e: no \"%s\":\n%s\n", text.c_str(), t.screen().c_str());
      std::exit(2);
    }
  };
  need("do you want to read it? (Y/N)", -1, 60000);
  t.send("y");
  need("Message-ID: <figures@b.io>", -1, 5000);
  t.send("a");
  need("User(s)/Group(s) to send to ..", 24, 5000);
  t.key("Enter");
  need("Press F1 for help, F10 to send, Esc to abort", 24, 5000);
  t.settle(50);
  auto t0 = Clock::now();
  t.key("F10");
  need("Press any key to continue...", -1, 60000, true);
  const double s = seconds_since(t0);
  need("Press any key to continue...", -1, 5000);
  t.send(" ");
  need("Message-ID: <figures@b.io>", -1, 5000);
  t.key("Esc");
  need("S)end a message", 11, 10000);
  t.send("q");
  t.wait_exit();
  for (const auto& e : std::filesystem::directory_iterator(mail_dir(office, 0)))
    if (e.path().extension() == ".OUT") std::filesystem::remove(e.path());
  return s;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/postfix")) {
    std::fprintf(stderr, "mail_out_e2e: needs root and Postfix\n");
    return 77;
  }
  const bool smoke = arg_smoke(argc, argv);
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 15);
  const std::string root = bench_root("mail_out");
  const std::string office = root + "/po";
  build_office(office, {1, true, false, 0, false});
  const char* sent_copy = std::getenv("SENT_COPY_NO") ? "sent-copy no\n" : "";
  tavimo::test::PostfixInstance postfix;
  std::string why;
  // Everything handed over is discarded once queued: the bench measures the hand-over.
  if (!postfix.start(office, "nobody", program("TAVIMO_DELIVER_BINARY", "tavimo-deliver"), &why,
                     "default_transport = discard\nrelay_transport = discard\n", "")) {
    std::fprintf(stderr, "mail_out_e2e: postfix: %s\n", why.c_str());
    return 2;
  }
  tavimo::test::PostOffice::write_file(office + "/tavimo.conf",
                                       std::string("deliver-domain ") + kDomain + "\n" + sent_copy);
  const std::vector<int> sizes = smoke ? std::vector<int>{10} : std::vector<int>{1, 10, 100};
  for (int n : sizes) {
    put_message(office, n);
    const std::string message = root + "/message";
    tavimo::test::PostOffice::write_file(message, handed_message(n));
    const std::vector<double> m =
        interleaved(rounds, {[&] { return by_hand(postfix.conf(), message, n); },
                             [&] { return answer_to_all(office, postfix.conf()); }});
    row("send to " + count(n) + " address(es), F10 to the report (one hand-over)",
        format_seconds(m[1]), "`sendmail` of the same message by hand: " + format_seconds(m[0]),
        m[1] / m[0], n == 100 ? "1.2x" : "");
  }
  postfix.stop();
  remove_root(root);
  return 0;
}
