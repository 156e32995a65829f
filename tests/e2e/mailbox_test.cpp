// export-mail and import-mail end to end: the real tool writes mbox files and Maildirs that
// mutt (in a pseudo-terminal) and Python's mailbox module read, and reads them back in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

namespace fs = std::filesystem;

const std::string kCrlf = "\r\n";

// A message as the program writes it: its header lines, the text, the end mark.
std::string program_message(const std::string& from, const std::string& to,
                            const std::string& text) {
  return "From: " + from + " \r\nTo:   " + to + "\r\nDate: 20/12/26  10:00:00\r\n\r\n" + text +
         "\x1a";
}

void set_mtime(const std::string& path, time_t when) {
  struct timespec ts[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Every file below `dir` with its size, for "nothing else was written".
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
    out.insert(line);
  }
  return out;
}

// The blocks of read_mailbox.py's output, one a message.
std::vector<std::string> blocks(const std::string& dump) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = dump.find("message\n", at)) != std::string::npos) {
    size_t next = dump.find("\nmessage\n", at);
    out.push_back(dump.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? dump.size() : next + 1;
  }
  return out;
}

// A block without its flags, which differ by design between an mbox and a Maildir; with
// `mboxrd`, body lines lose the one ">" that mboxrd quoting added.
std::string content_of(const std::string& block, bool mboxrd) {
  std::string out;
  size_t at = 0;
  while (at < block.size()) {
    size_t nl = block.find('\n', at);
    std::string line = block.substr(at, nl - at);
    if (mboxrd && line.rfind("| >", 0) == 0 &&
        line.find_first_not_of('>', 2) != std::string::npos &&
        line.compare(line.find_first_not_of('>', 2), 5, "From ") == 0) {
      line.erase(2, 1);
    }
    if (line.rfind("flags:", 0) != 0) out += line + "\n";
    at = nl == std::string::npos ? block.size() : nl + 1;
  }
  return out;
}

struct MailboxTest : ::testing::Test {
  PostOffice po;
  std::string bob, carol, out;

  void SetUp() override {
    bob = po.make_maildir("bob");
    carol = po.make_maildir("carol");
    out = po.make_maildir("out");
    po.write_table({{"ALICE", po.make_maildir("alice")}, {"BOB", bob}, {"CAROL", carol}});
  }

  // BOB's mail: one of each kind a mail directory holds.
  void bobs_mail() {
    // The program's own message, in code page 437 with an escape sequence in it, and body
    // lines that an mbox must quote.
    put(bob, "L2036000.NEW",
        program_message("ALICE", "BOB",
                        "Hello Bob,\r\nFrom here on it is \x82t\x82.\r\n>From there\r\n"
                        "Colour: \x1b[31mred\r\n"),
        1797760800);
    // A message that came through tavimo-deliver, with its original headers, read.
    put(bob, "SAVED.TXT",
        "From: jm@example.org\r\nTo:   BOB\r\nDate: 20/12/26  11:00:00\r\n\r\n"
        "From: Jörg Müller <jm@example.org>\r\nTo: Bob <bob@example.org>\r\n"
        "Cc: Carol <carol@example.org>\r\nDate: Sun, 20 Dec 2026 10:59:00 +0100\r\n"
        "Subject: Grüße aus Köln\r\n\r\nDer Dom steht noch.\r\n\x1a",
        1797764400);
    // A transferred file: no header lines, any bytes.
    put(bob, "L2040000.NEW", std::string("PK\x03\x04\0\0binary\xff", 13), 1797768000);
    // Old mail with a line longer than a mail line may be.
    put(bob, "LONG.TXT", program_message("CAROL", "BOB", std::string(3000, 'w') + "\r\nend\r\n"),
        1797771600);
  }

  static void put(const std::string& dir, const std::string& name, const std::string& bytes,
                  time_t mtime) {
    PostOffice::write_file(dir + "/" + name, bytes);
    set_mtime(dir + "/" + name, mtime);
  }

  PlainRun admin(std::vector<std::string> args) {
    RunOptions o;
    o.args = {"--dir", po.dir()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    add_leak_suppressions(o);
    return run_plain(TAVIMO_ADMIN_BINARY, o);
  }

  // What Python's mailbox module reads in the mbox file or Maildir.
  std::string python(const std::string& kind, const std::string& path) {
    RunOptions o;
    o.args = {std::string(TAVIMO_SOURCE_DIR) + "/tests/scripts/read_mailbox.py", kind, path};
    PlainRun r = run_plain("/usr/bin/python3", o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

// Every message of the mail directory, with what each kind becomes.
TEST_F(MailboxTest, ExportedMboxReadsBackInPythonWithEveryMessage) {
  bobs_mail();
  const std::string mbox = out + "/bob.mbox";
  PlainRun r = admin({"export-mail", "bob", "--mbox", mbox});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("exported 4 messages (2 unread)"), std::string::npos) << r.out;

  std::vector<std::string> m = blocks(python("mbox", mbox));
  ASSERT_EQ(m.size(), 4u);
  // Oldest first: the program's message, code page 437 and the escape shown as the reader
  // shows them, its "From " lines given back exactly.
  EXPECT_NE(m[0].find("from: ALICE <alice@"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("to: BOB <bob@"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("date: Sun, 20 Dec 2026 10:00:00 +0000"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("flags: O\n"), std::string::npos) << m[0];
  // (Python reads mbox files as mboxo: the quoting ">" stays.)
  EXPECT_NE(m[0].find("| >From here on it is été.\n| >>From there\n| Colour: ←[31mred\n"),
            std::string::npos)
      << m[0];
  // The delivered message keeps its original headers.
  EXPECT_NE(m[1].find("from: Jörg Müller <jm@example.org>\nto: Bob <bob@example.org>\n"
                      "cc: Carol <carol@example.org>\nsubject: Grüße aus Köln\n"
                      "date: Sun, 20 Dec 2026 10:59:00 +0100\nflags: OR\n| Der Dom steht noch.\n"),
            std::string::npos)
      << m[1];
  // The transferred file is attached as it is.
  EXPECT_NE(m[2].find("subject: File L2040000.NEW"), std::string::npos) << m[2];
  EXPECT_NE(m[2].find("attachment: L2040000.NEW 13\n"), std::string::npos) << m[2];
  EXPECT_NE(m[3].find("| " + std::string(3000, 'w') + "\n| end\n"), std::string::npos);
  EXPECT_NE(m[3].find("flags: OR\n"), std::string::npos);
  for (const std::string& b : m) EXPECT_NE(b.find("message-id: <"), std::string::npos) << b;

  // The same mail exports to the same bytes, Message-IDs and all; the mail stays as it was.
  const std::set<std::string> before = tree(bob);
  ASSERT_EQ(admin({"export-mail", "BOB", "--mbox", out + "/again.mbox"}).status, 0);
  EXPECT_EQ(PostOffice::read_file(mbox), PostOffice::read_file(out + "/again.mbox"));
  EXPECT_EQ(tree(bob), before);
}

// A send to a group or to everybody went to no one address: its To is a group without
// members, named for the office; the names beside them stay addresses.
TEST_F(MailboxTest, AGroupOrEverybodyIsExportedAsAnEmptyGroup) {
  put(bob, "L2036000.NEW", program_message("ALICE", "*", "To all\r\n"), 1797760800);
  put(bob, "L2036001.NEW", program_message("ALICE", "CAROL, K, BOB", "Some\r\n"), 1797760801);
  const std::string mbox = out + "/bob.mbox";
  ASSERT_EQ(admin({"export-mail", "bob", "--mbox", mbox}).status, 0);
  const std::string text = PostOffice::read_file(mbox);
  const std::string domain = [&] {
    const size_t at = text.find("From: ALICE <alice@");
    return at == std::string::npos ? "" : text.substr(at + 19, text.find('>', at) - at - 19);
  }();
  ASSERT_FALSE(domain.empty()) << text;
  EXPECT_NE(text.find("\nTo: \"Tavimo office " + domain + ", everybody\":;\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nTo: CAROL <carol@" + domain + ">, \"Tavimo office " + domain +
                      ", group K\":;, BOB <bob@" + domain + ">\n"),
            std::string::npos)
      << text;
  // Python's reader takes them as groups: no address in them.
  std::vector<std::string> m = blocks(python("mbox", mbox));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m[0].find("\nto: \"Tavimo office " + domain + ", everybody\":;\n"), std::string::npos)
      << m[0];
}

TEST_F(MailboxTest, ExportedMaildirHoldsTheSameMessagesNewAndSeen) {
  bobs_mail();
  const std::string mbox = out + "/bob.mbox", maildir = out + "/Maildir";
  ASSERT_EQ(admin({"export-mail", "BOB", "--mbox", mbox}).status, 0);
  PlainRun r = admin({"export-mail", "BOB", "--maildir", maildir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> from_mbox = blocks(python("mbox", mbox));
  std::vector<std::string> from_maildir = blocks(python("maildir", maildir));
  ASSERT_EQ(from_maildir.size(), 4u);
  std::multiset<std::string> a, b;
  for (const auto& x : from_mbox) a.insert(content_of(x, true));
  for (const auto& x : from_maildir) b.insert(content_of(x, false));
  EXPECT_EQ(a, b);
  int fresh = 0, seen = 0;
  for (const auto& x : from_maildir) {
    fresh += x.find("flags: new:\n") != std::string::npos;
    seen += x.find("flags: cur:S\n") != std::string::npos;
  }
  EXPECT_EQ(fresh, 2);
  EXPECT_EQ(seen, 2);
  // Only the Maildir was written: no temporary left in tmp/.
  EXPECT_TRUE(fs::is_empty(maildir + "/tmp"));
}

// mutt, with a private configuration and no network, opens both and shows every message.
TEST_F(MailboxTest, MuttShowsEveryMessageWithItsText) {
  if (::access("/usr/bin/mutt", X_OK) != 0) GTEST_SKIP() << "mutt is not installed";
  bobs_mail();
  ASSERT_EQ(admin({"export-mail", "BOB", "--mbox", out + "/bob.mbox"}).status, 0);
  ASSERT_EQ(admin({"export-mail", "BOB", "--maildir", out + "/Maildir"}).status, 0);
  const std::string muttrc = out + "/muttrc";
  PostOffice::write_file(muttrc,
                         "set folder=" + out + "\nset spoolfile=" + out + "/bob.mbox\n" +
                             "set sort=mailbox-order\nset mark_old=no\nset move=no\nset quit=yes\n"
                             "set wait_key=no\nset help=no\nset pager_stop=yes\nset charset=utf-8\n"
                             "set sendmail=/bin/false\nset mbox=/dev/null\nset record=\n"
                             "set header_cache=\nset tmpdir=" +
                             out + "\nset index_format=\"%4C %-20.20n %s\"\n");
  struct Shown {
    std::string index, text;
  };
  const std::vector<Shown> expected = {{"ALICE", "From here on it is été."},
                                       {"Jörg Müller", "Der Dom steht noch."},
                                       {"File L2040000.NEW", "L2040000.NEW"},
                                       {"CAROL", "wwwwwwwwwwwwwwwwwwww"}};
  for (const std::string& folder : {out + "/bob.mbox", out + "/Maildir"}) {
    SCOPED_TRACE(folder);
    RunOptions o;
    o.args = {"-n", "-R", "-F", muttrc, "-f", folder};
    o.env["HOME"] = out;
    o.env["MAIL"] = folder;
    VTerm t("/usr/bin/mutt", o);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(shows(t, expected[i].index)) << i;
    }
    // A Maildir has no order of its own: each message is seen once, in whatever order.
    std::set<size_t> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
      t.key("Enter");  // the pager on the current message
      ASSERT_TRUE(shows(t, "-- ("));
      for (size_t k = 0; k < expected.size(); ++k)
        if (t.screen().find(expected[k].text) != std::string::npos) seen.insert(k);
      t.send("i");  // back to the index
      ASSERT_TRUE(shows(t, expected[3].index));
      t.send("j");
      t.settle();
    }
    EXPECT_EQ(seen.size(), expected.size()) << t.screen();
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  }
}

// Export, import into another user, export again: the same messages.
// ALICE's mail goes out from her alias, so her messages carry it and come back as hers.
TEST_F(MailboxTest, RoundTripThroughAnotherUserGivesTheSameMessages) {
  PostOffice::write_file(po.dir() + "/tavimo.conf",
                         "deliver-domain tavimo.test\nalias a.liddell@tavimo.test ALICE\n");
  bobs_mail();
  fs::remove(bob + "/L2040000.NEW");  // an attachment comes back as a line (see below)
  const std::string first = out + "/first.mbox", second = out + "/second.mbox";
  ASSERT_EQ(admin({"export-mail", "BOB", "--mbox", first}).status, 0);
  const std::string exported = PostOffice::read_file(first);
  EXPECT_NE(exported.find("\nFrom: ALICE <a.liddell@tavimo.test>\n"), std::string::npos)
      << exported;
  EXPECT_NE(exported.find("\nFrom: CAROL <carol@tavimo.test>\n"), std::string::npos) << exported;
  PlainRun r = admin({"import-mail", "carol", first});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imported 3 messages (1 unread)"), std::string::npos) << r.out;
  ASSERT_EQ(admin({"export-mail", "CAROL", "--mbox", second}).status, 0);
  std::vector<std::string> a = blocks(python("mbox", first)), b = blocks(python("mbox", second));
  // In another order: the imported files carry the times of their Date headers.
  EXPECT_EQ(std::multiset<std::string>(a.begin(), a.end()),
            std::multiset<std::string>(b.begin(), b.end()));
  EXPECT_EQ(a.size(), 3u);

  // Each file as tavimo-deliver writes it: CAROL's own header lines, the sender a user's
  // name where it is one; unread as new mail, read as old under names the browser lists.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(carol)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  int fresh = 0;
  for (const std::string& n : names) {
    EXPECT_LE(n.size(), 12u) << n;
    fresh += n.ends_with(".NEW");
    const std::string text = PostOffice::read_file(carol + "/" + n);
    EXPECT_NE(text.find("\r\nTo:   CAROL\r\nDate: "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\x1a');
  }
  EXPECT_EQ(fresh, 1);
  std::multiset<std::string> senders;
  for (const std::string& n : names) {
    const std::string text = PostOffice::read_file(carol + "/" + n);
    senders.insert(text.substr(0, text.find("\r\n")));
  }
  EXPECT_EQ(senders,
            (std::multiset<std::string>{"From: ALICE ", "From: CAROL ", "From: jm@example.org"}));
}

TEST_F(MailboxTest, ExportNeverOverwritesOrWritesElsewhere) {
  bobs_mail();
  PostOffice::write_file(out + "/full.mbox", "From x Sun Dec 20 10:00:00 2026\nkept\n");
  fs::create_symlink(out + "/target", out + "/link.mbox");
  fs::create_directories(out + "/used/cur");
  PostOffice::write_file(out + "/used/cur/1.x:2,S", "old");
  PostOffice::write_file(out + "/plain", "a file");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"export-mail", "BOB", "--mbox", out + "/full.mbox"}, 1, "not an empty file"},
      {{"export-mail", "BOB", "--mbox", out + "/link.mbox"}, 1, "not an empty file"},
      {{"export-mail", "BOB", "--maildir", out + "/used"}, 1, "empty Maildir"},
      {{"export-mail", "BOB", "--maildir", out + "/plain"}, 1, "not a folder"},
      {{"export-mail", "BOB", "--mbox", out + "/no/such/dir/x.mbox"}, 1, "cannot create"},
      {{"export-mail", "NOBODY", "--mbox", out + "/x.mbox"}, 1, "there is no user NOBODY"},
      {{"export-mail", "BOB"}, 2, "either --mbox FILE or --maildir DIR"},
      {{"export-mail", "BOB", "--mbox", out + "/x", "--maildir", out + "/y"}, 2, "either"},
      {{"import-mail", "BOB", out + "/plain"}, 1, "no mbox file"},
      {{"import-mail", "BOB", out + "/missing"}, 1, "does not exist"},
  };
  const std::set<std::string> before = tree(po.dir());
  for (const Case& c : cases) {
    PlainRun r = admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(tree(po.dir()), before) << c.args.back();
  }
  // An empty file is taken.
  PostOffice::write_file(out + "/empty.mbox", "");
  ASSERT_EQ(admin({"export-mail", "BOB", "--mbox", out + "/empty.mbox"}).status, 0);
  EXPECT_EQ(blocks(python("mbox", out + "/empty.mbox")).size(), 4u);
}

// What a mailbox file can hand over: nothing crashes, nothing lands outside the mail
// directory, nothing reaches the terminal unfiltered.
TEST_F(MailboxTest, HostileMboxImportsSafely) {
  std::string mbox;
  auto add = [&](const std::string& headers, const std::string& body) {
    mbox += "From sender@example.org Sun Dec 20 10:00:00 2026\n" + headers + "\n" + body + "\n";
  };
  // "From " lines inside a body that no mboxrd writer quoted: not followed by a date, or
  // not after an empty line.
  add("From: a@example.org\nSubject: one\n",
      "From the start\nline\nFrom me to you\n\nFrom nowhere\n>From quoted\n");
  // NUL bytes and a huge line without a line end's help.
  add("From: b@example.org\nSubject: nul\n",
      std::string("a\0b\0c\n", 6) + std::string(3 << 20, 'x'));
  // Broken encodings, an unknown charset, escape sequences hidden in encoded words.
  add("From: =?UTF-8?B?G1syShtdMDtwd25lZAc=?= <c@example.org>\n"
      "Subject: =?UTF-8?Q?=1B[31mred=1B]0;title=07?=\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=x-unknown\nContent-Transfer-Encoding: base64\n",
      "!!!not base64\x1b[2J");
  add("From: d@example.org\nSubject: qp\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
      "broken =ZZ soft =\n=1B[5m blink\n");
  // An attachment named to climb out of the mail directory.
  add("From: e@example.org\nSubject: passwd\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=b\n",
      "--b\nContent-Type: text/plain\n\nsee attached\n--b\nContent-Type: text/plain; "
      "name=\"../../etc/passwd\"\nContent-Disposition: attachment; "
      "filename=\"../../etc/passwd\"\n\nroot:x:0:0\n--b--\n");
  add("Subject: only headers\n", "");
  const std::string file = out + "/hostile.mbox";
  PostOffice::write_file(file, mbox);
  const std::set<std::string> before = tree(po.dir());

  PlainRun r = admin({"import-mail", "CAROL", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imported 6 messages (6 unread)"), std::string::npos) << r.out;
  std::set<std::string> after = tree(po.dir());
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  ASSERT_EQ(added.size(), 6u);
  for (const std::string& a : added) EXPECT_EQ(a.rfind(carol + "/", 0), 0u) << a;

  std::string all;
  for (const auto& e : fs::directory_iterator(carol)) {
    const std::string text = PostOffice::read_file(e.path());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\x1a');
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      ASSERT_TRUE(c >= 0x20 || c == '\r' || c == '\n' || c == '\t')
          << e.path() << " holds byte " << int(c) << " at " << i;
    }
    all += text;
  }
  // The body's own "From " lines stayed in the first message's text.
  EXPECT_NE(all.find("From the start\r\nline\r\nFrom me to you\r\n\r\nFrom nowhere\r\n"),
            std::string::npos);
  EXPECT_NE(all.find("[attachment "), std::string::npos);

  // The program shows the escape sequences as text: the message alone, in ALICE's mail.
  PostOffice::write_file(out + "/escape.mbox",
                         "From c@example.org Sun Dec 20 10:00:00 2026\n"
                         "From: =?UTF-8?B?G1syShtdMDtwd25lZAc=?= <c@example.org>\n"
                         "Subject: =?UTF-8?Q?=1B[31mred=1B]0;title=07?=\n\n"
                         "Body \x1b[5mblink\n");
  ASSERT_EQ(admin({"import-mail", "ALICE", out + "/escape.mbox"}).status, 0);
  VTerm t(TAVIMO_BINARY, po.options("alice", {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  ASSERT_TRUE(shows(t, "Press Enter or F10 to continue", 24));
  EXPECT_TRUE(shows(t, "From: \"[2J]0;pwned\" <c@example.org>"));
  EXPECT_TRUE(shows(t, "Subject: [31mred]0;title"));
  EXPECT_TRUE(shows(t, "Body [5mblink"));
  EXPECT_TRUE(t.row(1).starts_with("┌──")) << t.screen();
}

// A Maildir's links and hidden files are no messages; its flags decide new or old.
TEST_F(MailboxTest, MaildirImportTakesRegularFilesOnly) {
  const std::string md = out + "/Maildir";
  for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(md + "/" + sub);
  const std::string msg = "From: a@example.org\nSubject: hi\n\ntext\n";
  PostOffice::write_file(md + "/new/1.a.host", msg);
  PostOffice::write_file(md + "/cur/2.b.host:2,S", msg);
  PostOffice::write_file(md + "/cur/3.c.host:2,", msg);
  PostOffice::write_file(md + "/cur/.hidden", msg);
  PostOffice::write_file(md + "/tmp/4.d.host", msg);
  fs::create_symlink("/etc/passwd", md + "/new/5.e.host");
  PlainRun r = admin({"import-mail", "CAROL", md});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imported 3 messages (2 unread)"), std::string::npos) << r.out;
  int fresh = 0, old = 0;
  for (const auto& e : fs::directory_iterator(carol)) {
    fresh += e.path().extension() == ".NEW";
    old += e.path().extension() == ".OLD";
  }
  EXPECT_EQ(fresh, 2);
  EXPECT_EQ(old, 1);
}

// Imported mail has the rights of delivered mail: its user reads it, the others do not.
// A transferred file has no header: its sender is its writer, also once the recipient's
// session has taken it in and made it the recipient's own.
TEST(MailboxRights, ATransferReadByItsRecipientIsExportedFromItsSender) {
  RightsOffice office;
  std::string why;
  if (!office.set_up(&why)) GTEST_SKIP() << why;
  const TestAccount& bob = office.account(1);
  const TestAccount& carol = office.account(2);
  const std::string file = office.po().path("report.txt");
  PostOffice::write_file(file, "the report\n");
  ::chmod(file.c_str(), 0644);
  {
    VTerm t(TAVIMO_BINARY, office.options(carol));
    ASSERT_TRUE(at_menu(t));
    t.send("T");
    ASSERT_TRUE(shows(t, "Enter the user's mail name ...", 24));
    t.send(bob.mailid() + "\r");
    ASSERT_TRUE(shows(t, "Type the filename to send ..", 24));
    t.send(file + "\r");
    ASSERT_TRUE(shows(t, "File transfer complete.  Delete the original? (Y/N) "));
    t.send("n");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  {
    VTerm t(TAVIMO_BINARY, office.options(bob, {"check"}));
    ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
    t.send("y");
    ASSERT_TRUE(shows(t, "the report"));
  }
  const std::vector<std::string> names = office.files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat((office.maildir(bob) + "/" + names[0]).c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, static_cast<uid_t>(bob.uid)) << "the reader took the file in";
  const std::string mbox = office.po().path("bob.mbox");
  ASSERT_EQ(RightsOffice::admin(
                {"--dir", office.po().dir(), "export-mail", bob.mailid(), "--mbox", mbox}),
            0);
  const std::string text = PostOffice::read_file(mbox);
  EXPECT_NE(text.find("\nFrom: " + carol.name + "@"), std::string::npos) << text;
  EXPECT_EQ(text.find("From: " + bob.name + "@"), std::string::npos) << text;
}

TEST(MailboxRights, ImportedMailIsReadByItsOwnerAlone) {
  RightsOffice office;
  std::string why;
  if (!office.set_up(&why)) GTEST_SKIP() << why;
  const TestAccount& bob = office.account(1);
  const std::string mbox = office.po().path("in.mbox");
  PostOffice::write_file(mbox,
                         "From a@example.org Sun Dec 20 10:00:00 2026\nFrom: a@example.org\n"
                         "Subject: new one\n\nUnread text\n\n"
                         "From a@example.org Sun Dec 20 10:00:01 2026\nFrom: a@example.org\n"
                         "Status: RO\nSubject: old one\n\nRead text\n\n");
  ASSERT_EQ(RightsOffice::admin({"--dir", office.po().dir(), "import-mail", bob.mailid(), mbox}),
            0);
  const std::vector<std::string> names = office.files_in(bob);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    const std::string path = office.maildir(bob) + "/" + n;
    EXPECT_TRUE(can_read(bob, path)) << n;
    EXPECT_FALSE(can_read(office.account(0), path)) << n;
    EXPECT_FALSE(can_read(office.account(2), path)) << n;
  }
  // Its user's session takes the new one in as new mail.
  VTerm t(TAVIMO_BINARY, office.options(bob, {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  EXPECT_TRUE(shows(t, "Unread text"));
}

}  // namespace
}  // namespace tavimo::test
