// Hostile input to the running program: mail names and recipients that look like paths,
// quotes or overlong text, a terminal too small for the screen and one resized while the
// user writes. Each gives its clear message or is left alone, nothing crashes, and nothing
// outside the mail directories is written, renamed or erased.
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

// Every file under `dir` with its bytes, to see that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string p = e.path().string();
    out[p] = e.is_regular_file() ? PostOffice::read_file(p)
                                 : "<" + std::to_string(int(e.status().type())) + ">";
  }
  return out;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

int row_of(VTerm& t, const std::string& text) {
  for (int r = 0; r < 25; ++r)
    if (t.row(r).find(text) != std::string::npos) return r;
  return -1;
}

const std::vector<std::string> kHostileNames = {"../bob",     "bob/../../etc",      "/etc/passwd",
                                                "\"bob\"",    "'; rm -rf / #",      "b*b",
                                                "bob\\..\\x", std::string(300, 'n')};

TEST(HostileNames, AsTheMailNameAtStartUp) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 40));
    PostOffice po;
    std::string bob = po.make_maildir("bob");
    PostOffice::write_file(bob + "/A0100001.NEW", "for bob only\r\n\x1a");
    po.write_table({{"BOB", bob}});
    auto before = snapshot(po.dir());
    // A name in nobody's record, and not this account's: the session does not start.
    VTerm t(TAVIMO_BINARY, po.options(name));
    EXPECT_TRUE(shows(t, "is not in the user table"));
    EXPECT_EQ(row_of(t, "for bob only"), -1) << t.screen();
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_EQ(snapshot(po.dir()), before);
  }
}

TEST(HostileNames, AsRecipients) {
  PostOffice po;
  std::string alice = po.make_maildir("alice"), bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", alice}, {"BOB", bob}});
  auto before = snapshot(po.dir());
  auto t = start_at_menu(po, "alice");
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name.substr(0, 40));
    t->send("S");
    ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
    t->send(name.substr(0, 70));
    t->key("Enter");
    t->settle(300);
    // Either no recipient is found, or the editor opens and the send finds nobody.
    if (t->wait_for("Press F1 for help, F10 to send, Esc to abort", 24, 500)) {
      t->send("hostile");
      t->key("F10");
      t->settle(500);
    }
    for (int i = 0; i < 4; ++i) {
      t->settle(300);
      if (row_of(*t, "ress any key") < 0) break;
      t->send(" ");
    }
    ASSERT_TRUE(at_menu(*t)) << t->screen();
  }
  t->send("Q");
  int status = t->wait_exit();
  EXPECT_TRUE(status >= 0 && status < 128) << "status " << status;
  EXPECT_EQ(snapshot(po.dir()), before);
}

TEST(HostileTerminal, TooSmallWaitsThenRunsWhenEnlarged) {
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"BOB", bob}});
  RunOptions o = po.options("bob");
  o.rows = 24;
  o.cols = 79;
  VTerm t(TAVIMO_BINARY, o);
  ASSERT_TRUE(shows(t, "Tavimo needs a terminal of at least 80x25", 0, 8000));
  EXPECT_TRUE(t.running());
  t.resize(25, 80);
  ASSERT_TRUE(at_menu(t, 10000));
  t.send("Q");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(HostileTerminal, ResizedWhileWriting) {
  PostOffice po;
  std::string alice = po.make_maildir("alice"), bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", alice}, {"BOB", bob}});
  auto t = start_at_menu(po, "alice");
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("bob\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("Before the resize. ");
  t->settle();
  t->resize(20, 60);  // too small for a moment
  t->settle(300);
  t->send("Typed blind. ");  // not taken: the user cannot see where it would go
  t->resize(30, 100);
  t->settle(300);
  t->resize(25, 80);
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("After.");
  t->key("F10");
  ASSERT_TRUE(shows(*t, "Press any key to continue...", -1, 8000));
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  t->send("Q");
  EXPECT_EQ(t->wait_exit(), 0);
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  std::string bytes = PostOffice::read_file(bob + "/" + names[0]);
  EXPECT_NE(bytes.find("Before the resize. After."), std::string::npos) << bytes;
}

struct MessageCase {
  const char* name;
  std::string bytes;
  const char* shown;  // text the view shows (or the notice for one too long)
};

class HostileMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Read in the new-mail reader and kept: the screen stays the program's, the file untouched.
TEST_P(HostileMessageTest, IsShownSafelyAndKept) {
  const MessageCase& c = GetParam();
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"BOB", bob}});
  std::string path = bob + "/A0100001.NEW";
  if (c.bytes.empty()) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);  // 100 MB of NUL bytes
    ::close(fd);
  } else {
    PostOffice::write_file(path, c.bytes);
  }
  VTerm t(TAVIMO_BINARY, po.options("bob", {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  ASSERT_TRUE(shows(t, c.shown, -1, 8000));
  t.settle(300);
  // Control characters show as glyphs (ESC as a left arrow) instead of acting on the
  // terminal: the frame and the help line are where the reader put them.
  if (!c.bytes.empty()) {
    EXPECT_TRUE(shows(t, "Press Enter or F10 to continue", 24, 100)) << t.screen();
  }
  if (std::string(c.name) == "EscapeSequences") {
    EXPECT_NE(t.row(2).find("\u2190]0;owned"), std::string::npos) << t.screen();
  }
  for (int i = 0; i < 3 && t.running(); ++i) {
    t.key("Esc");
    t.settle(300);
  }
  int status = t.wait_exit(5000);
  EXPECT_TRUE(status >= 0 && status < 128) << "status " << status;
  EXPECT_TRUE(PostOffice::exists(path));
  if (!c.bytes.empty()) {
    EXPECT_EQ(PostOffice::read_file(path), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, HostileMessageTest,
    ::testing::Values(
        MessageCase{"HundredMegabytes", "", "This message is too long to display"},
        MessageCase{"NulBytes", "Nul start" + std::string(2000, '\0') + "\r\nafter\x1a", "Nul"},
        MessageCase{"EscapeSequences",
                    "Escapes \x1b]0;owned\x07\x1b[2J\x1b[H\x1b[31mred\x9b"
                    "5;5Hmoved\r\n\x1a",
                    "Escapes"},
        MessageCase{"BrokenUtf8", "Broken \xc3\x28 \xe2\x82 \xff\xfe \xed\xa0\x80 end\r\n\x1a",
                    "Broken"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings files whose entries claim more bytes than there are, or hold no terminator: the
// program starts with what it can read and never reads past the end.
TEST(HostileSettings, DamagedSettingsFileAtStartUp) {
  std::string entry(32, '\0');
  std::memcpy(entry.data(), "FUNC02BK", 8);
  entry[11] = 'C';
  std::string huge = entry;
  for (int i = 16; i < 20; ++i) huge[size_t(i)] = '\xff';  // 4 GB long
  std::string unterminated = entry;
  unterminated[16] = 10;
  for (const std::string& bytes :
       {huge + "short", unterminated + "0123456789", std::string("\x1a"), std::string(31, 'x')}) {
    PostOffice po;
    std::string bob = po.make_maildir("bob");
    po.write_table({{"BOB", bob}});
    PostOffice::write_file(po.path("mailback.mem"), bytes);
    auto t = start_at_menu(po, "bob");
    ASSERT_TRUE(at_menu(*t)) << t->screen();
    t->send("Q");
    EXPECT_EQ(t->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace tavimo::test
