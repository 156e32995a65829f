// tavimo-deliver --lmtp, spoken to directly as a mail server's LMTP client would: one reply
// per recipient after the data, the rules of a single delivery for each, and the idle limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "e2e/deliver_fixture.hh"

namespace tavimo::test {
namespace {

struct LmtpTest : ::testing::Test {
  DeliverOffice office;
  void SetUp() override {
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
  }

  // The replies to a whole conversation sent at once (a pipelining client), one per line.
  std::vector<std::string> talk(const std::string& script,
                                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--lmtp"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Its standard output is the fixture's standard error file: the replies.
    DeliverResult r = office.deliver(args, script, nullptr, "", true);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.err.size()) {
      const size_t end = r.err.find("\r\n", start);
      if (end == std::string::npos) break;
      lines.push_back(r.err.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
};

std::string transaction(const std::string& from, const std::vector<std::string>& to,
                        const std::string& body) {
  std::string s = "MAIL FROM:<" + from + ">\r\n";
  for (const auto& t : to) s += "RCPT TO:<" + t + ">\r\n";
  return s + "DATA\r\n" + body + ".\r\n";
}

const std::string kBody =
    "From: Ann <ann@example.org>\r\nMessage-ID: <l1@example.org>\r\nSubject: hi\r\n\r\n"
    "..a line that began with a dot\r\nbye\r\n";

// The codes of the replies, in order.
std::vector<std::string> codes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(0, 3) + (l.size() > 3 ? l.substr(3, 1) : ""));
  return out;
}

TEST_F(LmtpTest, OneReplyPerRecipientAfterTheData) {
  office.write_config("deliver-domain tavimo.test\ndeliver-size-limit 2K\n");
  std::filesystem::remove_all(office.maildir(2));
  const std::string script =
      "LHLO mx.tavimo.test\r\n" +
      transaction("ann@example.org",
                  {"tvalice@tavimo.test", "tvnobody@tavimo.test", "TVBob+list@tavimo.test",
                   "tvcarol@tavimo.test"},
                  kBody) +
      // Too large for the office, announced and not.
      "MAIL FROM:<ann@example.org> SIZE=999999\r\n" +
      transaction("ann@example.org", {"tvalice@tavimo.test"},
                  "From: a@x\r\n\r\n" + std::string(3000, 'x') + "\r\n") +
      // Came round: a Delivered-To of this host for the user, below a Received line.
      transaction("ann@example.org", {"tvbob@tavimo.test"},
                  "Received: by here\r\nDelivered-To: tvbob@tavimo.test\r\nReceived: by "
                  "there\r\nFrom: a@x\r\n\r\nloop\r\n") +
      // The same message again: recognised, not delivered twice.
      transaction("ann@example.org", {"tvalice@tavimo.test"}, kBody) + "QUIT\r\n";
  const std::vector<std::string> r = talk(script);
  const std::vector<std::string> expected = {
      "220 ", "250-", "250-", "250-", "250-", "250 ",  // greeting, LHLO
      "250 ", "250 ", "550 ", "250 ", "250 ", "354 ",  // MAIL, 4 RCPT, DATA
      "250 ", "250 ", "451 ",                          // alice, bob, carol (no folder)
      "552 ",                                          // SIZE= over the limit
      "250 ", "250 ", "354 ", "552 ",                  // too large after all
      "250 ", "250 ", "354 ", "554 ",                  // the loop
      "250 ", "250 ", "354 ", "250 ", "221 "};
  EXPECT_EQ(codes(r), expected) << ::testing::PrintToString(r);
  if (r.size() == expected.size()) {
    EXPECT_EQ(r[8].rfind("550 5.1.1 ", 0), 0u) << r[8];
    EXPECT_EQ(r[14].rfind("451 4.", 0), 0u) << r[14];
    EXPECT_EQ(r[19].rfind("552 5.3.4 ", 0), 0u) << r[19];
    EXPECT_EQ(r[23].rfind("554 5.4.6 ", 0), 0u) << r[23];
  }
  ASSERT_EQ(office.messages(0).size(), 1u);
  ASSERT_EQ(office.messages(1).size(), 1u);
  const std::string text = office.message(0);
  EXPECT_NE(text.find("\r\n.a line that began with a dot\r\nbye\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("From: ann@example.org\r\nTo:   TVALICE\r\n", 0), 0u) << text;
  // Nothing left behind for the recipient that failed: its folder is still the only thing
  // missing, and the state folder is all the run added besides the two copies.
  EXPECT_FALSE(std::filesystem::exists(office.maildir(2)));
}

TEST_F(LmtpTest, CommandsOutOfOrderAreRefused) {
  const std::vector<std::string> r = talk(
      "MAIL FROM:<a@x>\r\nHELO x\r\nLHLO x\r\nRCPT TO:<tvalice@tavimo.test>\r\nDATA\r\n"
      "MAIL FROM:<a@x>\r\nDATA\r\nMAIL FROM:<b@x>\r\nRSET\r\nNOOP\r\nBOGUS\r\n" +
      std::string(5000, 'y') + "\r\nQUIT\r\n");
  const std::vector<std::string> expected = {"220 ", "503 ", "500 ", "250-", "250-", "250-",
                                             "250-", "250 ", "503 ", "503 ", "250 ", "503 ",
                                             "503 ", "250 ", "250 ", "500 ", "500 ", "221 "};
  EXPECT_EQ(codes(r), expected) << ::testing::PrintToString(r);
  EXPECT_TRUE(office.messages(0).empty());
}

// A client that stops talking is told so and left once the idle limit has passed; one that
// goes away in the middle of the data leaves nothing behind.
TEST_F(LmtpTest, IdleClientIsClosedAndACutMessageIsNotDelivered) {
  int to_agent[2], from_agent[2];
  ASSERT_EQ(::pipe(to_agent), 0);
  ASSERT_EQ(::pipe(from_agent), 0);
  const std::string in = "/dev/fd/" + std::to_string(to_agent[0]);
  const std::string out = "/dev/fd/" + std::to_string(from_agent[1]);
  const pid_t pid = office.start({"--lmtp", "--timeout", "1"}, in, out, nullptr, "", true);
  ::close(to_agent[0]);
  ::close(from_agent[1]);
  const std::string hello = "LHLO x\r\n";
  ASSERT_EQ(::write(to_agent[1], hello.data(), hello.size()), ssize_t(hello.size()));
  std::string said;
  char buf[4096];
  for (;;) {
    pollfd p{from_agent[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = ::read(from_agent[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(DeliverOffice::finish(pid), 0);
  EXPECT_NE(said.find("\r\n421 4.4.2 "), std::string::npos) << said;
  ::close(to_agent[1]);
  ::close(from_agent[0]);

  // Cut off in the data.
  const std::vector<std::string> r = talk(
      "LHLO x\r\nMAIL FROM:<a@x>\r\nRCPT TO:<tvalice@tavimo.test>\r\nDATA\r\nFrom: "
      "a@x\r\n\r\nhalf");
  EXPECT_EQ(r.back().substr(0, 4), "354 ");
  EXPECT_TRUE(office.messages(0).empty());
}

}  // namespace
}  // namespace tavimo::test
