// tavimo-deliver run as a mail server runs it: as its own account, with a message on standard
// input. What it writes, where, with which rights, what it answers, and what it never does
// twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/deliver_fixture.hh"

namespace tavimo::test {
namespace {

using namespace std::string_literals;

// Lines end in bare LF, as on a mail server's standard input, and the subject is an encoded word:
// C3 BC is ü and C3 9F is ß, so it reads Grüße. The Message-ID matters to tests that deliver this
// text more than once, since a second delivery to the same user is recognised and adds no copy.
const std::string kMessage =
    "From: Ann Smith <ann@example.org>\n"
    "To: tvalice@example.org\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
    "Date: Mon, 7 Dec 2026 10:00:00 +0100\n"
    "Message-ID: <one@example.org>\n"
    "\n"
    "Hello Alice.\n";

// Each test gets a fresh post office. In the indexes used below, 0 is tvalice, 1 is tvbob and 2 is
// tvcarol. The deliver-domain line lasts only until a test calls write_config, which replaces the
// whole file.
struct DeliverTest : ::testing::Test {
  DeliverOffice office;
  void SetUp() override {
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
  }
};

// No byte that could drive a terminal: only printable text, CR LF, tabs, and the end mark.
::testing::AssertionResult screen_safe(const std::string& file) {
  // 26 is 0x1A, the end mark. Testing for an empty file first keeps back() valid.
  if (file.empty() || file.back() != 26) return ::testing::AssertionFailure() << "no end mark";
  // The loop stops one byte short, so the final end mark is not taken for a control byte, while a
  // 0x1A anywhere earlier fails.
  for (size_t i = 0; i + 1 < file.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    // In UTF-8 the control characters U+0080 to U+009F are C2 followed by 80 to 9F, so 0x9B from a
    // Latin-1 text would appear as C2 9B. Only the pair is refused, because 80 to 9F are also
    // ordinary continuation bytes, as in ß (C3 9F).
    const bool c1 = c == 0xC2 && i + 2 < file.size() &&
                    static_cast<unsigned char>(file[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(file[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F || c1) {
      return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i;
    }
    // The test for i == 0 comes first, so that a file beginning with LF fails here without reading
    // before its start.
    if (c == '\n' && (i == 0 || file[i - 1] != '\r'))
      return ::testing::AssertionFailure() << "bare LF at " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DeliverTest, CopyWrittenAsASendersCopyWithTheRightsOfMail) {
  DeliverResult r = office.deliver({"-f", "ann@example.org", "--", "tvalice"}, kMessage);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> names = office.messages(0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[A-L][0-3][0-9][0-9]{5}\\.NEW")));
  const std::string text = office.message(0);
  const std::regex shape(
      "From: ann@example\\.org\r\nTo:   TVALICE\r\n"
      "Date: [0-3][0-9]/[01][0-9]/[0-9]{2}  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\r\n\r\n"
      "From: Ann Smith <ann@example\\.org>\r\nTo: tvalice@example\\.org\r\n"
      "Date: Mon, 7 Dec 2026 10:00:00 \\+0100\r\nSubject: Grüße\r\n"
      "Message-ID: <one@example\\.org>\r\n\r\n"
      "Hello Alice\\.\r\n\x1a");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;

  // Written by the agent's account, read by the mailbox's owner alone.
  const std::string path = office.maildir(0) + "/" + names[0];
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(office.agent().uid));
  EXPECT_TRUE(can_read(office.user(0), path));
  EXPECT_FALSE(can_read(office.user(1), path));
  EXPECT_FALSE(can_read(office.user(2), path));
}

TEST_F(DeliverTest, SenderWhoIsAUserShowsByMailName) {
  ASSERT_EQ(office.deliver({"-f", "tvbob@tavimo.test", "tvalice"}, kMessage).status, 0);
  // rfind with position 0 finds a match only at the very start. The name comes from -f, as
  // kMessage itself says it is from Ann Smith.
  EXPECT_EQ(office.message(0).rfind("From: TVBOB \r\nTo:   TVALICE\r\n", 0), 0u)
      << office.message(0);
  // The same local part from elsewhere is somebody else.
  ASSERT_EQ(office.deliver({"-f", "tvbob@elsewhere.example", "tvcarol"}, kMessage).status, 0);
  EXPECT_EQ(office.message(2).rfind("From: tvbob@elsewhere.example\r\n", 0), 0u);
}

TEST_F(DeliverTest, AliasesDetailAndCaseReachTheUser) {
  // The deliver-domain line of SetUp is gone after this, so the names below are resolved without
  // it.
  office.write_config("alias postmaster TVCAROL\nalias bob.smith@example.org TVBOB\n");
  EXPECT_EQ(office.deliver({"TVAlice+lists"}, kMessage).status, 0);
  EXPECT_EQ(office.deliver({"postmaster"}, kMessage).status, 0);
  // The alias is for the full address, which -a passes along; the NAME argument carries only the
  // local part.
  EXPECT_EQ(office.deliver({"-a", "bob.smith@example.org", "bob.smith"}, kMessage).status, 0);
  EXPECT_EQ(office.messages(0).size(), 1u);
  EXPECT_EQ(office.messages(1).size(), 1u);
  EXPECT_EQ(office.messages(2).size(), 1u);
}

// One run of the agent: its arguments, the message it reads and the exit status expected.
struct StatusCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  const char* said;  // start of standard error, "" for nothing
};

TEST_F(DeliverTest, ExitStatusesMailServersUnderstand) {
  // The numbers are those of sysexits.h: 64 usage, 65 bad data, 67 no such user, 75 temporary
  // failure, which asks the mail server to try again. The loop case has Delivered-To between two
  // Received lines. In the "no post office" case --office is given twice, since deliver() already
  // passes one, and the later one counts.
  const StatusCase cases[] = {
      {"delivered", {"tvalice"}, kMessage, 0, ""},
      {"no such user", {"tvnobody"}, kMessage, 67, "5.1.1 "},
      {"one unknown name delivers to nobody", {"tvalice", "tvnobody"}, kMessage, 67, "5.1.1 "},
      {"over the size limit",
       {"--size-limit", "1K", "tvalice"},
       kMessage + std::string(2000, 'x'),
       65,
       "5.3.4 "},
      {"not a message", {"tvalice"}, "", 65, "5.6.0 "},
      {"a loop",
       {"tvalice"},
       "Received: by here\nDelivered-To: tvalice@tavimo.test\nReceived: by there\n" + kMessage,
       65,
       "5.4.6 "},
      {"no post office", {"--office", "/nonexistent/po", "tvalice"}, kMessage, 75, "4.3.0 "},
      {"usage", {"--bogus", "tvalice"}, kMessage, 64, "tavimo-deliver: unknown option"},
      {"no name", {}, kMessage, 64, "tavimo-deliver: no NAME"},
  };
  for (const StatusCase& c : cases) {
    // The state kept for TVALICE would make kMessage a known message after the first case.
    // Dropping it, and emptying the mailbox, keeps the cases independent of their order.
    std::filesystem::remove_all(office.dir() + "/deliver-state/TVALICE");
    for (const auto& n : office.messages(0)) std::filesystem::remove(office.maildir(0) + "/" + n);
    DeliverResult r = office.deliver(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << c.what << ": " << r.err;
    // A refused run must leave the mailbox empty even where tvalice is a valid name, as when
    // tvnobody stands beside it.
    EXPECT_EQ(office.messages(0).size(), c.status == 0 ? 1u : 0u) << c.what;
  }
}

// tavimo-deliver starts without GMime and hands what needs MIME work to tavimo-deliver-mime
// beside it. Without that one, such a message is deferred with nothing written; plain mail
// still arrives.
TEST_F(DeliverTest, WithoutItsMimeAgentOnlyMimeWorkIsDeferred) {
  const std::string lone = office.dir() + "/lone";
  std::filesystem::create_directory(lone);
  std::filesystem::copy_file(TAVIMO_DELIVER_BINARY, lone + "/tavimo-deliver");
  ::chmod(lone.c_str(), 0755);
  office.binary = lone + "/tavimo-deliver";
  DeliverResult r = office.deliver({"tvalice"}, kMessage);  // an encoded subject
  EXPECT_EQ(r.status, 75) << r.err;
  EXPECT_EQ(r.err.rfind("4.3.0 ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("tavimo-deliver-mime"), std::string::npos) << r.err;
  EXPECT_TRUE(office.messages(0).empty());
  r = office.deliver({"tvalice"}, "From: cron@tavimo.test\nSubject: backup\n\nAll done.\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(office.messages(0).size(), 1u);
}

// The mail server's own Delivered-To for this very delivery (above the newest Received:) is
// no loop.
TEST_F(DeliverTest, TheServersOwnDeliveredToIsNoLoop) {
  // Here Delivered-To comes before the first Received; below a Received line, the same header
  // gives status 65 in the table above.
  DeliverResult r = office.deliver(
      {"tvalice"}, "Delivered-To: tvalice@tavimo.test\nReceived: from x by y\n" + kMessage);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DeliverTest, TemporaryFailureLeavesNoCopyAnywhere) {
  std::filesystem::remove_all(office.maildir(2));
  // files() leaves out the agent's state folder, so this compares mailboxes and other office files
  // but not what the agent recorded for itself.
  const auto before = office.files();
  DeliverResult r = office.deliver({"tvalice", "tvbob", "tvcarol"}, kMessage);
  EXPECT_EQ(r.status, 75) << r.err;
  EXPECT_EQ(r.err.rfind("4.", 0), 0u) << r.err;
  EXPECT_EQ(office.files(), before);  // the copies already published are taken back
  // Once the directory is back, the retry delivers one copy to each.
  ASSERT_EQ(::mkdir(office.maildir(2).c_str(), 0700), 0);
  // mkdir made the directory for the account running the test, so it must be handed to tvcarol
  // again before the agent can deliver there.
  ASSERT_EQ(RightsOffice::admin(
                {"--dir", office.dir(), "protect", "TVCAROL", "--owner", office.user(2).name}),
            0);
  r = office.deliver({"tvalice", "tvbob", "tvcarol"}, kMessage);
  EXPECT_EQ(r.status, 0) << r.err;
  // A count of 1 for the first two users also shows that the failed run did not leave them marked
  // as served; otherwise the retry would skip them.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(office.messages(i).size(), 1u) << i;
}

// The agent killed after publishing, before it could exit (the notification kills it): the
// mail server's retry finds the copy and does not deliver a second one.
TEST_F(DeliverTest, RetryAfterACrashBetweenPublishAndExitDeliversOnce) {
  ASSERT_EQ(RightsOffice::admin(
                {"--dir", office.dir(), "modify", "TVALICE", "--command", "kill -9 $PPID"}),
            0);
  // The second message has no Message-ID, so a repeat must be recognised without one. The s suffix
  // makes both elements std::string, which the braced list needs to have a single type.
  for (const std::string& message : {kMessage, "From: cron@tavimo.test\n\nno Message-ID\n"s}) {
    DeliverResult crashed = office.deliver({"tvalice"}, message);
    // deliver() reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(crashed.status, 128 + SIGKILL) << crashed.err;
    const std::vector<std::string> first = office.messages(0);
    ASSERT_EQ(first.size(), 1u);
    // Without --no-notify the command set above could kill this run too.
    DeliverResult retry = office.deliver({"--no-notify", "tvalice"}, message);
    EXPECT_EQ(retry.status, 0) << retry.err;
    // And a plain second delivery of the same message is also recognised.
    DeliverResult again = office.deliver({"--no-notify", "tvalice"}, message);
    EXPECT_EQ(again.status, 0) << again.err;
    // Comparing names, not just the count, shows that the first copy was neither replaced nor
    // delivered anew.
    EXPECT_EQ(office.messages(0), first);
    std::filesystem::remove(office.maildir(0) + "/" + first[0]);
  }
}

TEST_F(DeliverTest, NotificationRunsUnlessTurnedOff) {
  const std::string mark = office.dir() + "/notified";
  ASSERT_EQ(RightsOffice::admin({"--dir", office.dir(), "modify", "TVBOB", "--command",
                                 "touch " + mark + "-[ALLTRIM(NAME)]"}),
            0);
  // The command creates its mark directly in the office folder, which must therefore be writable
  // for an account other than its owner.
  ASSERT_EQ(::chmod(office.dir().c_str(), 0777), 0);
  EXPECT_EQ(office.deliver({"--no-notify", "tvbob"}, kMessage).status, 0);
  EXPECT_FALSE(std::filesystem::exists(mark + "-TVBOB"));
  // A different text from the one before, so that this is a new delivery and not a repeat of
  // kMessage.
  EXPECT_EQ(office.deliver({"tvbob"}, "From: x@y\n\nother\n").status, 0);
  EXPECT_TRUE(std::filesystem::exists(mark + "-TVBOB"));
  ::chmod(office.dir().c_str(), 0755);
}

// What a mail server or a hostile sender can hand over: each is delivered readable and safe,
// or refused, and nothing is written outside the mailbox.
TEST_F(DeliverTest, BadInputNeverEscapesTheMailbox) {
  // The largest case is 50 << 20 = 52,428,800 bytes plus headers, and it has to get past the size
  // limit to be tested at all.
  office.write_config("deliver-size-limit 64M\n");
  // Each round opens a part of the boundary declared before it and declares the next: --b0
  // announces b1, --b1 announces b2, down to b3000. None is ever closed.
  std::string nested = "From: a@x\nContent-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 1; i <= 3000; ++i)
    nested += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
              std::to_string(i) + "\n\n";
  // In the table, NUL bytes and escapes vanish while the text around them stays: =1B[2J=9Bx
  // becomes [2Jx. Invalid input such as =Z is kept as written, and E9 in an unknown charset reads
  // as é. The attachment's 9 bytes are root::0:0, without the line break before the boundary.
  const struct {
    const char* what;
    std::string input;
    const char* shows;  // a piece of the readable text
  } cases[] = {
      {"only headers", "From: a@x\nSubject: nothing else", "Subject: nothing else\r\n"},
      {"a megabyte header", "From: a@x\nSubject: " + std::string(1 << 20, 'h') + "\n\nbody\n",
       "body\r\n"},
      {"a 50 MB line without a newline", "From: a@x\n\n" + std::string(50 << 20, 'l'), "lll"},
      {"NUL bytes", "From: a@x\nSubject: nu\0l\n\nbo\0dy\n"s, "body\r\n"},
      {"broken base64 and quoted-printable",
       "From: a@x\nContent-Type: multipart/mixed; boundary=Q\n\n--Q\n"
       "Content-Transfer-Encoding: quoted-printable\n\nbad =Z\x1b=1B\n--Q\n"
       "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n!!!*\n--Q--\n",
       "bad =Z\r\n"},
      {"an unknown charset", "From: a@x\nContent-Type: text/plain; charset=x-klingon\n\nq\xE9\n",
       "qé\r\n"},
      {"thousands of nested parts", nested, "nested too deeply"},
      {"encoded words hiding escapes",
       "From: =?UTF-8?B?G10yO293bmVkBw==?= <a@x>\nSubject: =?ISO-8859-1?Q?=1B[2J=9Bx?=\n\nt\n",
       "Subject: [2Jx\r\n"},
      {"an attachment named ../../etc/passwd",
       "From: a@x\nContent-Type: multipart/mixed; boundary=P\n\n--P\n\ntext\n--P\n"
       "Content-Type: application/octet-stream\n"
       "Content-Disposition: attachment; filename=\"../../etc/passwd\"\n\nroot::0:0\n--P--\n",
       "[attachment ../../etc/passwd, application/octet-stream, 9 bytes]"},
  };
  // The agent works from a folder inside the office, so a file written relative to its working
  // folder would be among those files() lists.
  const std::string scratch = office.dir() + "/mail/scratch";
  ::mkdir(scratch.c_str(), 0777);
  for (const auto& c : cases) {
    for (const auto& n : office.messages(0)) std::filesystem::remove(office.maildir(0) + "/" + n);
    const auto before = office.files();
    DeliverResult r = office.deliver({"tvalice"}, c.input, nullptr, scratch);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::string text = office.message(0);
    EXPECT_TRUE(screen_safe(text)) << c.what;
    EXPECT_NE(text.find(c.shows), std::string::npos) << c.what << ": " << text.substr(0, 300);
    auto after = office.files();
    // One more file in number, and one left once the old ones are erased, together mean that
    // nothing was removed or renamed either.
    EXPECT_EQ(after.size(), before.size() + 1) << c.what;
    for (const auto& p : before) after.erase(p);
    ASSERT_EQ(after.size(), 1u) << c.what;
    EXPECT_EQ(after.begin()->rfind(office.maildir(0) + "/", 0), 0u) << *after.begin();
  }
}

// tavimo-admin check knows what the delivery account needs, and says how to fix what is
// missing.
TEST_F(DeliverTest, AdminCheckReportsTheAgentsMissingRights) {
  // Runs the check and returns its exit status, or -1 if it did not exit normally. Both streams go
  // into out, which is cleared first, so each call sees only its own report.
  auto check = [&](std::string* out) {
    const std::string cmd =
        std::string(TAVIMO_ADMIN_BINARY) + " --dir " + office.dir() + " check 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  // The untouched office must pass first, so that the complaints below come from the two changes
  // made here.
  EXPECT_EQ(check(&out), 0) << out;
  EXPECT_EQ(out.find("delivery account"), std::string::npos) << out;

  const std::string state = office.dir() + "/deliver-state";
  ASSERT_EQ(::chown(state.c_str(), 0, 0), 0);
  // 0700 leaves the directory to its owner alone, which shuts out the agent's account.
  ASSERT_EQ(::chmod(office.maildir(1).c_str(), 0700), 0);
  EXPECT_EQ(check(&out), 1) << out;
  EXPECT_NE(out.find("the state folder " + state + " must belong to tvdeliver"), std::string::npos)
      << out;
  EXPECT_NE(out.find("tvdeliver may not create files in the mail directory of TVBOB"),
            std::string::npos)
      << out;
  // The agent itself then defers rather than delivering part of the way.
  EXPECT_EQ(office.deliver({"tvbob"}, kMessage).status, 75);
  EXPECT_TRUE(office.messages(1).empty());
}

// A delivered message shows in the reader as any other, its escapes as harmless text.
TEST_F(DeliverTest, ShownInTheNewMailReader) {
  // The encoded subject hides an ESC before ]2;owned and a BEL after it; the reader must show only
  // the printable characters between them.
  ASSERT_EQ(office
                .deliver({"-f", "tvbob@tavimo.test", "tvalice"},
                         "From: tvbob@tavimo.test\nSubject: =?UTF-8?Q?Hi=1B]2;owned=07?=\n\n"
                         "Lunch at noon?\n")
                .status,
            0);
  VTerm t(TAVIMO_BINARY, office.office().options(office.user(0), {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  EXPECT_TRUE(shows(t, "From: TVBOB"));
  EXPECT_TRUE(shows(t, "Subject: Hi]2;owned"));
  EXPECT_TRUE(shows(t, "Lunch at noon?"));
}

// A burst to one user (a mailing list, a failing cron job): each copy takes the next free
// second at once, so the names keep their form and sort in the order the messages came.
std::string numbered(int i) {
  return "From: cron@tavimo.test\nMessage-ID: <burst." + std::to_string(i) +
         "@tavimo.test>\n\nrun " + std::to_string(i) + " failed\n";
}

// The run number each message of user i holds, in the order of their names.
std::vector<int> runs_in_name_order(DeliverOffice& office, size_t i) {
  std::vector<int> out;
  for (const std::string& n : office.messages(i)) {
    const std::string text = PostOffice::read_file(office.maildir(i) + "/" + n);
    const size_t at = text.find("\r\nrun ");
    out.push_back(at == std::string::npos ? -1 : std::stoi(text.substr(at + 6)));
  }
  return out;
}

TEST_F(DeliverTest, BurstToOneUserSortsInArrivalOrder) {
  const int n = 30;
  for (int i = 0; i < n; ++i) {
    DeliverResult r = office.deliver({"--no-notify", "tvalice"}, numbered(i));
    ASSERT_EQ(r.status, 0) << i << ": " << r.err;
  }
  std::vector<int> expected(n);
  for (int i = 0; i < n; ++i) expected[i] = i;
  EXPECT_EQ(runs_in_name_order(office, 0), expected);
  for (const std::string& name : office.messages(0))
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-L][0-3][0-9][0-9]{5}\\.NEW"))) << name;

  // An interactive send now finds its present second taken ahead: it moves on after one tick
  // instead of waiting out the burst, and its copy sorts after it.
  VTerm t(TAVIMO_BINARY, office.office().options(office.user(1)));
  ASSERT_TRUE(shows(t, "Q)uit the program"));
  t.send("S");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("TVALICE");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t.send("after the burst");
  t.key("F10");
  EXPECT_TRUE(shows(t, "was sent to 1 user(s):", -1, 5000));
  const std::vector<std::string> names = office.messages(0);
  ASSERT_EQ(names.size(), n + 1u);
  EXPECT_NE(PostOffice::read_file(office.maildir(0) + "/" + names.back()).find("after the burst"),
            std::string::npos);
}

// Four deliveries at a time, as a mail server runs them, each message handed over twice at
// once (a retry beside the first try): every message once, none over another.
TEST_F(DeliverTest, ParallelBurstPublishesEachCopyOnce) {
  const int writers = 4, each = 10;
  std::vector<std::string> inputs;
  for (int i = 0; i < writers * each; ++i) {
    inputs.push_back(office.dir() + "/.in" + std::to_string(i));
    PostOffice::write_file(inputs.back(), numbered(i));
    ::chmod(inputs.back().c_str(), 0644);
  }
  std::vector<pid_t> lanes;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int bad = 0;
      for (int k = 0; k < 2 * each; ++k) {
        // Its own messages, and those of the next lane, which delivers them at the same time.
        const int i = (w * each + k) % (writers * each);
        const std::string err = inputs[i] + ".err" + std::to_string(w);
        if (DeliverOffice::finish(office.start({"--no-notify", "tvalice"}, inputs[i], err)) != 0)
          ++bad;
      }
      _exit(bad);
    }
    lanes.push_back(pid);
  }
  for (pid_t pid : lanes) EXPECT_EQ(DeliverOffice::finish(pid), 0);
  std::vector<int> runs = runs_in_name_order(office, 0);
  std::sort(runs.begin(), runs.end());
  std::vector<int> expected(writers * each);
  for (int i = 0; i < writers * each; ++i) expected[i] = i;
  EXPECT_EQ(runs, expected);
  for (const std::string& in : inputs) {
    std::filesystem::remove(in);
    for (int w = 0; w < writers; ++w) std::filesystem::remove(in + ".err" + std::to_string(w));
  }
}

// Root trying the agent by hand leaves nothing the mail server's runs cannot write.
TEST_F(DeliverTest, RootByHandWorksAsTheDeliveryAccount) {
  const TestAccount root{"root", 0, 0, {}};
  DeliverResult r = office.deliver({"--no-notify", "tvalice"}, kMessage, &root);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = office.dir() + "/deliver-state/TVALICE";
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(office.agent().uid));
  ASSERT_EQ(office.messages(0).size(), 1u);
  const std::string copy = office.maildir(0) + "/" + office.messages(0)[0];
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(office.agent().uid));
  r = office.deliver({"--no-notify", "tvalice"}, numbered(1));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(office.messages(0).size(), 2u);
}

// A state file the account cannot write (one left by an older agent run as root) defers that
// user's mail; check names it.
TEST_F(DeliverTest, AdminCheckNamesAStateFileTheAccountCannotWrite) {
  ASSERT_EQ(office.deliver({"--no-notify", "tvbob"}, kMessage).status, 0);
  const std::string log = office.dir() + "/deliver-state/TVBOB";
  ASSERT_EQ(::chown(log.c_str(), 0, 0), 0);
  EXPECT_EQ(office.deliver({"--no-notify", "tvbob"}, numbered(2)).status, 75);
  const std::string cmd =
      std::string(TAVIMO_ADMIN_BINARY) + " --dir " + office.dir() + " check 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("the state file " + log + " cannot be written by tvdeliver"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tavimo::test
