// Mail to addresses through a real Postfix: an instance of the test's own serves the office's
// domain through tavimo-deliver and a second domain, elsewhere.test, that it delivers itself
// into a Maildir of a test account. The program runs in a pty under unprivileged accounts;
// what arrives outside is read back with Python's email package and opened in mutt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/deliver_fixture.hh"
#include "e2e/guide_lines.hh"
#include "e2e/postfix_fixture.hh"
#include "e2e/sending_fixture.hh"

namespace tavimo::test {
namespace {

struct MailOutTest : ::testing::Test {
  DeliverOffice office;
  PostfixInstance postfix;
  TestAccount outer;  // owns the Maildir of outer@elsewhere.test

  void SetUp() override {
    if (!fs::exists("/usr/sbin/postfix")) GTEST_SKIP() << "Postfix is not installed";
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
    if (!test_account("tvouter", &outer, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(RightsOffice::admin(
                  {"--dir", office.dir(), "modify", "TVALICE", "--fullname", "Ålice Ürdal"}),
              0);
    const std::string main_cf =
        "virtual_mailbox_domains = elsewhere.test\n"
        "virtual_mailbox_base = " +
        vmail() +
        "\n"
        "virtual_mailbox_maps = inline:{outer@elsewhere.test=outer/}\n"
        "virtual_uid_maps = static:" +
        std::to_string(outer.uid) + "\nvirtual_gid_maps = static:" + std::to_string(outer.gid) +
        "\nvirtual_minimum_uid = 1\n";
    ASSERT_TRUE(postfix.start(office, &why, main_cf, "virtual unix - n n - - virtual\n")) << why;
    ASSERT_EQ(::chown(vmail().c_str(), outer.uid, outer.gid), 0);
    ASSERT_EQ(::chmod(vmail().c_str(), 0755), 0);
    ASSERT_TRUE(postfix.open_to_users());
  }
  void TearDown() override {
    std::error_code ec;
    if (!vmail_.empty()) fs::remove_all(vmail_, ec);
  }

  // The folder of outside mailboxes (and of the test's own files).
  const std::string& vmail() {
    if (vmail_.empty()) {
      char tmpl[] = "/tmp/tavimo-outside-XXXXXX";
      if (::mkdtemp(tmpl) != nullptr) vmail_ = tmpl;
    }
    return vmail_;
  }
  std::string vmail_;
  std::string outer_maildir() { return vmail() + "/outer"; }
  size_t outside_count() {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(outer_maildir() + "/new", ec)) {
      (void)e;
      ++n;
    }
    return n;
  }
  bool arrived_outside(size_t count = 1) {
    return eventually([&] { return outside_count() >= count; });
  }
  // What Python's email package reads in the outside Maildir, every message a block.
  std::string read_outside() {
    RunOptions o;
    o.args = {std::string(TAVIMO_SOURCE_DIR) + "/tests/scripts/read_mailbox.py", "maildir",
              outer_maildir(), "--answers"};
    PlainRun r = run_plain("/usr/bin/python3", o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The program as user i, with the test's Postfix as the host's mail server.
  RunOptions as(size_t i, std::vector<std::string> args = {}) {
    RunOptions o = office.office().options(office.user(i), std::move(args));
    o.env["MAIL_CONFIG"] = postfix.conf();
    return o;
  }
  // From the main menu: S)end to `list`, the text typed line by line, F10.
  void send(VTerm& t, const std::string& list, const std::vector<std::string>& lines) {
    ASSERT_TRUE(at_menu(t));
    t.send("s");
    ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to .."));
    t.send(list);
    t.key("Enter");
    ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort"));
    for (const std::string& l : lines) {
      t.send(l);
      t.key("Enter");
    }
    t.key("F10");
  }
  void quit(VTerm& t) {
    t.send(" ");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  // The files of user i's mail directory with this extension.
  std::vector<std::string> with_ext(size_t i, const std::string& ext) {
    std::vector<std::string> out;
    for (const std::string& n : office.messages(i))
      if (ends_with(n, ext)) out.push_back(n);
    return out;
  }
};

TEST_F(MailOutTest, AnAddressGetsTheMessageWithItsHeadersAndUtf8Text) {
  VTerm t(TAVIMO_BINARY, as(0));
  send(t, "outer@elsewhere.test",
       {"Subject: Grüße aus dem Büro", "Der Drucker läuft wieder.",
        "Zeile mit Rahmen ╔═╗ und Ende."});
  ASSERT_TRUE(shows(t, "was handed to the mail server for 1 address(es):")) << t.screen();
  EXPECT_TRUE(shows(t, "outer@elsewhere.test."));
  EXPECT_TRUE(shows(t, "Press any key to continue..."));
  quit(t);

  ASSERT_TRUE(arrived_outside()) << postfix.log();
  const std::string m = read_outside();
  EXPECT_NE(m.find("from: Ålice Ürdal <tvalice@tavimo.test>\n"), std::string::npos) << m;
  EXPECT_NE(m.find("to: outer@elsewhere.test\n"), std::string::npos) << m;
  EXPECT_NE(m.find("subject: Grüße aus dem Büro\n"), std::string::npos) << m;
  EXPECT_NE(m.find("content-type: text/plain; charset=UTF-8"), std::string::npos) << m;
  EXPECT_NE(m.find("content-transfer-encoding: quoted-printable"), std::string::npos) << m;
  EXPECT_NE(m.find("| Der Drucker läuft wieder.\n| Zeile mit Rahmen ╔═╗ und Ende.\n"),
            std::string::npos)
      << m;
  // The composer's own header lines and the subject line are not part of the text.
  EXPECT_EQ(m.find("| From: "), std::string::npos) << m;
  EXPECT_EQ(m.find("| Subject:"), std::string::npos) << m;
  const std::string raw = [&] {
    for (const auto& e : fs::directory_iterator(outer_maildir() + "/new"))
      return PostOffice::read_file(e.path());
    return std::string();
  }();
  EXPECT_TRUE(std::regex_search(raw, std::regex("\nDate: [A-Z][a-z]{2}, [ 0-9]{1,2} [A-Z][a-z]{2} "
                                                "20[0-9]{2} [0-9:]{8} [+-][0-9]{4}\n")))
      << raw;
  EXPECT_TRUE(std::regex_search(raw, std::regex("\nMessage-I[dD]: <[^@> ]+@tavimo\\.test>\n")))
      << raw;
  // Handed over as the user's own account, which the mail server records.
  EXPECT_NE(postfix.log().find("uid=" + std::to_string(office.user(0).uid)), std::string::npos)
      << postfix.log();

  // The sender keeps what went out as old mail.
  const std::vector<std::string> kept = with_ext(0, ".OUT");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(PostOffice::read_file(office.maildir(0) + "/" + kept[0])
                .find("To:   OUTER@ELSEWHERE.TEST\r\n"),
            std::string::npos);
}

// The guide's settings, run as written, and an alias that works both ways: Bob's mail goes
// out from his alias, and the answer to it comes back to him.
TEST_F(MailOutTest, TheGuidesSettingsAndAnAliasBothWays) {
  const std::string lines = guide_lines("mail-out-conf");
  ASSERT_NE(lines.find("sendmail-command"), std::string::npos) << "no mail-out-conf lines";
  ASSERT_EQ(run_program({"/bin/sh", "-ec", replace_all(lines, "/srv/mail", office.dir())}), 0);
  PostOffice::write_file(
      office.dir() + "/tavimo.conf",
      PostOffice::read_file(office.dir() + "/tavimo.conf") + "alias bob.smith@tavimo.test TVBOB\n");
  VTerm t(TAVIMO_BINARY, as(1));
  send(t, "outer@elsewhere.test", {"Subject: From Bob", "Hello."});
  ASSERT_TRUE(shows(t, "was handed to the mail server for 1 address(es):")) << t.screen();
  quit(t);
  ASSERT_TRUE(arrived_outside()) << postfix.log();
  EXPECT_NE(read_outside().find("from: bob.smith@tavimo.test\n"), std::string::npos)
      << read_outside();
  EXPECT_EQ(with_ext(1, ".OUT").size(), 1u);  // sent-copy yes

  ASSERT_EQ(postfix.sendmail("outer@elsewhere.test", "bob.smith@tavimo.test",
                             "From: outer@elsewhere.test\nTo: bob.smith@tavimo.test\n"
                             "Subject: Re: From Bob\n\nGot it.\n"),
            0);
  ASSERT_TRUE(eventually([&] { return with_ext(1, ".NEW").size() == 1; })) << postfix.log();
  EXPECT_NE(PostOffice::read_file(office.maildir(1) + "/" + with_ext(1, ".NEW")[0]).find("Got it."),
            std::string::npos);
}

// A full name that another tool stored with a line break and a header of its own adds no
// header and no recipient to what goes out.
TEST_F(MailOutTest, AFullNameWithALineBreakAddsNoHeaderAndNoRecipient) {
  ASSERT_EQ(
      RightsOffice::admin({"--dir", office.dir(), "modify", "TVALICE", "--fullname", "MARKERNAME"}),
      0);
  const std::string table = office.dir() + "/MAILDATA.DBF";
  std::string bytes = PostOffice::read_file(table);
  const size_t at = bytes.find("MARKERNAME");
  ASSERT_NE(at, std::string::npos);
  const std::string hostile = "E\r\nBcc: s@elsewhere.test";  // the field's 24 characters
  ASSERT_EQ(hostile.size(), 24u);
  bytes.replace(at, hostile.size(), hostile);
  PostOffice::write_file(table, bytes);

  VTerm t(TAVIMO_BINARY, as(0));
  send(t, "outer@elsewhere.test", {"Subject: Hi", "Hello."});
  ASSERT_TRUE(shows(t, "was handed to the mail server for 1 address(es):")) << t.screen();
  quit(t);
  ASSERT_TRUE(arrived_outside()) << postfix.log();
  std::string raw;
  for (const auto& e : fs::directory_iterator(outer_maildir() + "/new"))
    raw = PostOffice::read_file(e.path());
  const std::string headers = raw.substr(0, raw.find("\n\n") + 1);
  EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << raw;
  EXPECT_NE(postfix.log().find("nrcpt=1 "), std::string::npos) << postfix.log();
  EXPECT_EQ(postfix.log().find("s@elsewhere.test"), std::string::npos) << postfix.log();
}

// Names, an address of the office (a local copy, no round trip) and an address outside, in
// one list: one hand-over.
TEST_F(MailOutTest, AMixedListReachesTheOfficeAndTheWorld) {
  VTerm t(TAVIMO_BINARY, as(0));
  send(t, "tvbob, tvcarol@tavimo.test, outer@elsewhere.test", {"For all three."});
  ASSERT_TRUE(shows(t, "Press any key to continue...")) << t.screen();
  EXPECT_TRUE(shows(t, "was sent to 2 user(s):"));
  EXPECT_TRUE(shows(t, "TVBOB, TVCAROL."));
  EXPECT_TRUE(shows(t, "and was handed to the mail server for 1 address(es):"));
  quit(t);
  ASSERT_TRUE(arrived_outside()) << postfix.log();
  EXPECT_NE(read_outside().find("| For all three."), std::string::npos);
  ASSERT_EQ(office.messages(1).size(), 1u);
  ASSERT_EQ(office.messages(2).size(), 1u);
  EXPECT_NE(office.message(2).find("To:   TVBOB, TVCAROL@TAVIMO.TEST, OUTER@ELSEWHERE.TEST"),
            std::string::npos)
      << office.message(2);
  EXPECT_EQ(postfix.log().find("tvcarol"), std::string::npos) << postfix.log();
}

// Mail from outside, answered with the reply key: it goes back with Re:, In-Reply-To:,
// References: and the quoted text; the message stays new mail until it is saved.
TEST_F(MailOutTest, AReplyFromTheReaderGoesBackToTheOutsideSender) {
  ASSERT_EQ(postfix.sendmail("outer@elsewhere.test", "tvalice@tavimo.test",
                             "From: Otto Outer <outer@elsewhere.test>\n"
                             "To: tvalice@tavimo.test\n"
                             "Subject: Lunch?\n"
                             "Message-ID: <lunch.1@elsewhere.test>\n\n"
                             "Shall we meet at noon?\n"),
            0);
  ASSERT_TRUE(eventually([&] { return office.messages(0).size() == 1; })) << postfix.log();

  VTerm t(TAVIMO_BINARY, as(0, {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  ASSERT_TRUE(shows(t, "Shall we meet at noon?"));
  EXPECT_TRUE(shows(t, "Press Enter or F10 to continue, Esc to abort, F1 for help.", 24));
  t.send("r");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to .. outer@elsewhere.test", 24)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Subject: Re: Lunch?")) << t.screen();
  EXPECT_TRUE(shows(t, "> Shall we meet at noon?"));
  t.send("Yes, at noon.");
  t.key("F10");
  ASSERT_TRUE(shows(t, "was handed to the mail server for 1 address(es):")) << t.screen();
  t.send(" ");
  // Back in the reader, on the same message.
  ASSERT_TRUE(shows(t, "Shall we meet at noon?")) << t.screen();
  t.key("Esc");
  EXPECT_EQ(t.wait_exit(), 0);

  ASSERT_TRUE(arrived_outside()) << postfix.log();
  const std::string m = read_outside();
  EXPECT_NE(m.find("subject: Re: Lunch?\n"), std::string::npos) << m;
  EXPECT_NE(m.find("in-reply-to: <lunch.1@elsewhere.test>\n"), std::string::npos) << m;
  EXPECT_NE(m.find("references: <lunch.1@elsewhere.test>\n"), std::string::npos) << m;
  EXPECT_NE(m.find("| > Shall we meet at noon?\n"), std::string::npos) << m;
  EXPECT_NE(m.find("| Yes, at noon."), std::string::npos) << m;
  EXPECT_EQ(with_ext(0, ".NEW").size(), 1u);
}

// Reply to all leaves the user out and puts the others under Cc:; forward asks for the
// recipients and carries the original below a marked line.
TEST_F(MailOutTest, ReplyToAllAndForwardFromTheBrowser) {
  ASSERT_EQ(postfix.sendmail("outer@elsewhere.test", "tvalice@tavimo.test",
                             "From: outer@elsewhere.test\n"
                             "To: tvalice@tavimo.test, tvbob@tavimo.test\n"
                             "Cc: outer@elsewhere.test\n"
                             "Subject: Plan\n"
                             "Message-ID: <plan@elsewhere.test>\n\n"
                             "The plan.\n"),
            0);
  ASSERT_TRUE(eventually([&] { return office.messages(0).size() == 1; })) << postfix.log();
  VTerm t(TAVIMO_BINARY, as(0));
  ASSERT_TRUE(shows(t, "do you want to read it? (Y/N)"));
  t.send("n");
  ASSERT_TRUE(at_menu(t));
  t.send("v");
  ASSERT_TRUE(shows(t, "file name       size   date   time"));
  t.key("Enter");
  ASSERT_TRUE(shows(t, "The plan."));
  t.send("a");
  ASSERT_TRUE(
      shows(t, "User(s)/Group(s) to send to .. outer@elsewhere.test, tvbob@tavimo.test", 24))
      << t.screen();
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Subject: Re: Plan"));
  t.key("F10");
  ASSERT_TRUE(shows(t, "was sent to 1 user(s):")) << t.screen();
  t.send(" ");
  // The list again; then forward the same message.
  ASSERT_TRUE(shows(t, "file name       size   date   time"));
  t.key("Enter");
  ASSERT_TRUE(shows(t, "The plan."));
  t.send("f");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("tvcarol");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Subject: Fwd: Plan")) << t.screen();
  EXPECT_TRUE(shows(t, "-------- Forwarded message --------"));
  t.key("F10");
  ASSERT_TRUE(shows(t, "TVCAROL.")) << t.screen();
  t.send(" ");
  ASSERT_TRUE(shows(t, "file name       size   date   time"));
  t.key("Esc");
  ASSERT_TRUE(at_menu(t));
  t.send("q");
  EXPECT_EQ(t.wait_exit(), 0);

  ASSERT_TRUE(arrived_outside()) << postfix.log();
  const std::string m = read_outside();
  EXPECT_NE(m.find("subject: Re: Plan\n"), std::string::npos) << m;
  EXPECT_NE(m.find("to: outer@elsewhere.test\n"), std::string::npos) << m;
  const std::string bobs = office.message(1);
  EXPECT_NE(bobs.find("Subject: Re: Plan"), std::string::npos) << bobs;
  const std::string carols = office.message(2);
  EXPECT_NE(carols.find("-------- Forwarded message --------\r\nFrom: "), std::string::npos)
      << carols;
  EXPECT_NE(carols.find("The plan."), std::string::npos) << carols;
}

// A bounce of an address that does not exist comes back as new mail.
TEST_F(MailOutTest, AnUndeliverableAddressBringsTheBounceBack) {
  VTerm t(TAVIMO_BINARY, as(0));
  send(t, "nobody@elsewhere.test", {"Anyone there?"});
  ASSERT_TRUE(shows(t, "was handed to the mail server for 1 address(es):")) << t.screen();
  quit(t);
  ASSERT_TRUE(eventually([&] { return with_ext(0, ".NEW").size() == 1; })) << postfix.log();
  const std::string bounce =
      PostOffice::read_file(office.maildir(0) + "/" + with_ext(0, ".NEW")[0]);
  EXPECT_NE(bounce.find("Undelivered Mail Returned to Sender"), std::string::npos) << bounce;
  EXPECT_NE(bounce.find("nobody@elsewhere.test"), std::string::npos) << bounce;
}

// mutt opens what arrived outside.
TEST_F(MailOutTest, MuttOpensWhatArrived) {
  VTerm s(TAVIMO_BINARY, as(0));
  send(s, "outer@elsewhere.test", {"Subject: Für mutt", "Grüße."});
  ASSERT_TRUE(shows(s, "was handed to the mail server for 1 address(es):")) << s.screen();
  quit(s);
  ASSERT_TRUE(arrived_outside()) << postfix.log();
  const std::string home = postfix.top() + "/mutt";
  fs::create_directories(home);
  const std::string muttrc = home + "/muttrc";
  PostOffice::write_file(muttrc, "set folder=" + outer_maildir() +
                                     "\nset spoolfile=" + outer_maildir() +
                                     "\nset mbox_type=Maildir\nset mark_old=no\nset move=no\n"
                                     "set quit=yes\nset wait_key=no\nset help=no\n"
                                     "set charset=utf-8\nset sendmail=/bin/false\n"
                                     "set mbox=/dev/null\nset record=\n");
  RunOptions o;
  o.args = {"-n", "-R", "-F", muttrc, "-f", outer_maildir()};
  o.env["HOME"] = home;
  o.env["MAIL"] = outer_maildir();
  VTerm t("/usr/bin/mutt", o);
  ASSERT_TRUE(shows(t, "Für mutt")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Grüße.")) << read_outside();
  EXPECT_TRUE(shows(t, "Ålice Ürdal"));
  t.send("q");  // the pager
  t.settle();
  t.send("q");  // the index; quit=yes asks nothing
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
}

// When the hand-over fails, nothing is lost: an alert says why, the text goes to dead.letter
// with the addresses not sent, the report names them, and the local copies are made.
TEST_F(MailOutTest, AFailedHandOverKeepsTheTextAndTheLocalCopies) {
  const std::string bin = postfix.top() + "/fake";
  fs::create_directories(bin);
  PostOffice::write_file(
      bin + "/fails", "#!/bin/sh\necho 'sendmail: fatal: queue file write error' >&2\nexit 75\n");
  PostOffice::write_file(bin + "/hangs", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((bin + "/fails").c_str(), 0755);
  ::chmod((bin + "/hangs").c_str(), 0755);
  ::chmod(bin.c_str(), 0755);
  struct Case {
    std::string command;
    std::vector<std::string> alert;  // lines the alert shows
  };
  const Case cases[] = {
      {"/usr/sbin/no-such-sendmail",
       {"No Mail Server", "/usr/sbin/no-such-sendmail", "(No such file or directory).",
        "Install a mail server (apt-get install postfix), or name"}},
      {bin + "/fails",
       {"The sendmail command ended with status 75:", "sendmail: fatal: queue file write error"}},
      {bin + "/hangs", {"The sendmail command did not finish within 1 seconds"}},
  };
  const std::string home = postfix.top() + "/home-alice";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), office.user(0).uid, office.user(0).gid), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    office.write_config("deliver-domain tavimo.test\nsendmail-command " + c.command +
                        "\nsendmail-timeout 1\n");
    fs::remove(home + "/dead.letter");
    const size_t bobs = office.messages(1).size();
    RunOptions o = as(0);
    o.env["HOME"] = home;
    VTerm t(TAVIMO_BINARY, o);
    send(t, "tvbob outer@elsewhere.test", {"Keep me safe."});
    for (const std::string& line : c.alert) EXPECT_TRUE(shows(t, line)) << t.screen();
    t.send(" ");  // the alert
    ASSERT_TRUE(shows(t, "Press any key to continue...")) << t.screen();
    EXPECT_TRUE(shows(t, "NOT sent to 1 address(es): outer@elsewhere.test."));
    EXPECT_TRUE(shows(t, "The message is kept in " + home + "/dead.letter")) << t.screen();
    EXPECT_TRUE(shows(t, "was sent to 1 user(s):"));
    quit(t);
    EXPECT_EQ(office.messages(1).size(), bobs + 1);
    const std::string dead = PostOffice::read_file(home + "/dead.letter");
    EXPECT_NE(dead.find("Not sent to: outer@elsewhere.test"), std::string::npos) << dead;
    EXPECT_NE(dead.find("Keep me safe."), std::string::npos) << dead;
    EXPECT_TRUE(with_ext(0, ".OUT").empty());
  }
  EXPECT_EQ(outside_count(), 0u);
}

// Addresses that cannot be sent to are refused before anything is composed.
TEST_F(MailOutTest, BadAddressesAreRefusedBeforeComposing) {
  struct Case {
    std::string typed, shown;
  };
  const Case cases[] = {
      {"-oi@elsewhere.test", "This is not a mail address: -OI@ELSEWHERE.TEST."},
      {"\"a b\"@elsewhere.test", "This is not a mail address: B\"@ELSEWHERE.TEST."},
      {"tvbob <a@elsewhere.test>", "This is not a mail address: <A@ELSEWHERE.TEST>."},
      {"a@[127.0.0.1]", "This is not a mail address: A@[127.0.0.1]."},
      {"a\x01@elsewhere.test", "This is not a mail address:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    VTerm t(TAVIMO_BINARY, as(0));
    ASSERT_TRUE(at_menu(t));
    t.send("s");
    ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to .."));
    t.send(c.typed);
    t.key("Enter");
    ASSERT_TRUE(shows(t, "Mail Not Sent")) << t.screen();
    EXPECT_TRUE(shows(t, c.shown)) << t.screen();
    t.send(" ");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  EXPECT_EQ(outside_count(), 0u);
  EXPECT_TRUE(office.messages(1).empty());
}

// A reply to all of a message with 300 recipients is refused (what the reader shows of them:
// a header line is cut at 998 bytes); a session whose account does not own the user's mail
// directory sends nothing to the world.
TEST_F(MailOutTest, TooManyAddressesAndAnotherAccountAreRefused) {
  std::string to, cc;
  for (int i = 0; i < 150; ++i) {
    to += (i ? "," : "") + std::to_string(i) + "@x.y";
    cc += (i ? "," : "") + std::to_string(i) + "@z.y";
  }
  ASSERT_EQ(office
                .deliver({"-f", "outer@elsewhere.test", "--", "tvalice"},
                         "From: outer@elsewhere.test\nTo: " + to + "\nCc: " + cc +
                             "\nSubject: Many\n\nHello all.\n")
                .status,
            0);
  {
    VTerm t(TAVIMO_BINARY, as(0, {"check"}));
    ASSERT_TRUE(shows(t, "do you want to read it? (Y/N)"));
    t.send("y");
    ASSERT_TRUE(shows(t, "From: outer@elsewhere.test"));
    t.send("a");
    ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
    t.key("Enter");
    ASSERT_TRUE(shows(t, "A message may go to at most 100 addresses; this one names"))
        << t.screen();
    t.send(" ");
    ASSERT_TRUE(shows(t, "From: outer@elsewhere.test"));
    t.key("Esc");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  // tvbob, allowed to list Alice's folder, in a session as TVALICE.
  ASSERT_EQ(::chmod(office.maildir(0).c_str(), 0755), 0);
  RunOptions o = as(1);
  o.env["MAILID"] = "TVALICE";
  VTerm t(TAVIMO_BINARY, o);
  ASSERT_TRUE(shows(t, "do you want to read it? (Y/N)"));
  t.send("n");
  ASSERT_TRUE(at_menu(t)) << t.screen();
  t.send("s");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to .."));
  t.send("outer@elsewhere.test");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Mail Not Sent")) << t.screen();
  EXPECT_TRUE(shows(t, "session may not send to the world as TVALICE.")) << t.screen();
  t.send(" ");
  ASSERT_TRUE(at_menu(t));
  t.send("q");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(outside_count(), 0u);
}

}  // namespace
}  // namespace tavimo::test
