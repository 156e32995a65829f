// A replicated file server (replica 3, quorum auto) loses one brick's process in the middle of
// a send to everybody, of four administrators' writers and of a pack: once the brick is back
// and healed, every copy is there once and whole on every brick, check finds the table sound on
// every workstation and nothing hidden is left over.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../unit/files_test_util.hh"
#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"
#include "replicated_office.hh"
#include "stress_support.hh"

namespace tavimo::stress {
namespace {

using test::PlainRun;
using test::RunOptions;
using test::VTerm;
using testing::TempDir;

std::string user_name(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "U%04d", i);
  return buf;
}

// What a test on the replicated server starts with: a post office of `users` users, each with
// a mail directory on the share, made by the administrator's tool on workstation 1.
class ReplicatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!office_.set_up(&why)) GTEST_SKIP() << why;
    po_ = office_ / "po";
  }

  PlainRun admin(int k, std::vector<std::string> args) {
    RunOptions r;
    r.args = {"--dir", po_};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.mount_ns_fd = office_.ns_fd(k);
    r.cwd = home_.path();
    return test::run_plain(TAVIMO_ADMIN_BINARY, r);
  }

  void make_office(int users) {
    ASSERT_TRUE(office_.on(0, [&] { return std::filesystem::create_directory(po_); }));
    ASSERT_EQ(admin(0, {"init"}).status, 0);
    std::string csv = "NAME,MAILDIR\n";
    for (int i = 1; i <= users; ++i) {
      names_.push_back(user_name(i));
      csv += names_.back() + "," + office_ / ("m/" + names_.back()) + "\n";
    }
    ASSERT_TRUE(office_.on(0, [&] { return std::filesystem::create_directory(office_ / "m"); }));
    testing::write_file(home_ / "users.csv", csv);
    PlainRun r = admin(0, {"import", home_ / "users.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // tavimo-admin check on every workstation: the table and index sound.
  void expect_check_sound() {
    for (int k = 0; k < ReplicatedOffice::kWorkstations; ++k) {
      PlainRun r = admin(k, {"check"});
      EXPECT_NE(r.out.find("table and index are sound"), std::string::npos)
          << "workstation " << k + 1 << ":\n"
          << r.out << r.err;
    }
  }

  // Every user's folder on every brick holds exactly one message, byte for byte `text`, and
  // nothing hidden.
  void expect_one_copy_each(const std::string& text) {
    for (const std::string& brick : office_.on_bricks("m")) {
      for (const std::string& name : names_) {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(brick + "/" + name))
          files.push_back(e.path().filename().string());
        ASSERT_EQ(files.size(), 1u) << brick << "/" << name << " holds " << files.size();
        ASSERT_TRUE(files[0].size() == 12 && files[0].substr(8) == ".NEW")
            << brick << "/" << name << "/" << files[0];
        ASSERT_EQ(testing::read_file(brick + "/" + name + "/" + files[0]), text)
            << brick << "/" << name << "/" << files[0];
      }
    }
  }

  std::unique_ptr<VTerm> start(int k, const std::string& mailid) {
    RunOptions r;
    r.env = {{"MAILID", mailid}, {"TAVIMO_OFFICE", po_}, {"HOME", home_.path()}};
    r.cwd = home_.path();
    r.mount_ns_fd = office_.ns_fd(k);
    test::add_leak_suppressions(r);
    auto t = std::make_unique<VTerm>(TAVIMO_BINARY, r);
    if (t->wait_for("You have electronic mail", -1, 20000)) t->send("n");
    EXPECT_TRUE(test::shows(*t, "Q)uit the program", 21, 20000));
    return t;
  }

  // From the main menu, `body` composed to `list` and sent.
  void send(VTerm& t, const std::string& list, const std::string& body) {
    t.send("S");
    ASSERT_TRUE(test::shows(t, "User(s)/Group(s) to send to ..", 24));
    t.send(list);
    t.key("Enter");
    ASSERT_TRUE(test::shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
    t.send(body);
    t.key("F10");
  }

  // Copies published so far in the users' folders, counted on brick 1.
  int published() {
    int n = 0;
    for (const std::string& name : names_) {
      DIR* d = ::opendir((office_.on_bricks("m")[0] + "/" + name).c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
      ::closedir(d);
    }
    return n;
  }
  bool wait_published(int n, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (published() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  ReplicatedOffice office_;
  TempDir home_;  // the users' home, on this machine
  std::string po_;
  std::vector<std::string> names_;
};

TEST_F(ReplicatedTest, SendToEverybodyWhileABrickDies) {
  const int users = 200;
  make_office(users);
  auto t = start(0, "U0001");
  send(*t, "*", "To everybody, while a brick dies.");
  ASSERT_TRUE(wait_published(users / 4, 60000)) << t->screen();
  ASSERT_TRUE(office_.kill_brick(2));
  ASSERT_TRUE(test::shows(*t, "was sent to " + std::to_string(users) + " user(s): ", -1, 120000))
      << t->screen();
  t->send("x");
  ASSERT_TRUE(test::shows(*t, "Q)uit the program", 21));
  t->send("q");
  EXPECT_EQ(t->wait_exit(10000), 0);
  ASSERT_TRUE(office_.restart_and_heal());
  // The text every copy holds, as the first user's folder on brick 1 has it.
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(office_.on_bricks("m/U0001")[0]))
    text = testing::read_file(e.path().string());
  ASSERT_NE(text.find("To everybody, while a brick dies."), std::string::npos) << text;
  expect_one_copy_each(text);
  expect_check_sound();
}

// The names on the dead.letter's "Not sent to: " line.
std::vector<std::string> not_sent_to(const std::string& dead) {
  std::vector<std::string> names;
  const std::string head = "Not sent to: ";
  if (dead.compare(0, head.size(), head) != 0) return names;
  std::string line = dead.substr(head.size(), dead.find('\n') - head.size());
  for (size_t at = 0; at < line.size();) {
    size_t comma = line.find(", ", at);
    if (comma == std::string::npos) comma = line.size();
    names.push_back(line.substr(at, comma - at));
    at = comma + 2;
  }
  return names;
}

// Every brick dies in the middle of a send to everybody. The notice names the cause, Esc (or
// a hang-up) stops the rest of the send at once, and the text is kept in dead.letter for the
// users it did not reach; once the server is back, each of them has no copy and every other
// user exactly one.
TEST_F(ReplicatedTest, TheWholeServerGoesAwayDuringASend) {
  const int users = 120;
  make_office(users);
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "Esc");
    std::filesystem::remove(home_ / "dead.letter");
    const std::string body = hang_up ? "Cut off by a hang-up." : "Stopped with Esc.";
    auto t = start(0, "U0001");
    const int before = published();
    send(*t, "*", body);
    ASSERT_TRUE(wait_published(before + users / 4, 60000)) << t->screen();
    ASSERT_TRUE(office_.kill_brick(0));
    ASSERT_TRUE(test::shows(*t, "The file server does not answer: Esc stops the send.", -1, 30000));
    EXPECT_EQ(t->screen().find("does not exist"), std::string::npos) << t->screen();
    if (hang_up) {
      t->hangup();
      EXPECT_NE(t->wait_exit(20000), -1);
    } else {
      t->key("Esc");
      ASSERT_TRUE(test::shows(*t, "Send stopped, press any key to continue..."));
      t->send("x");
      ASSERT_TRUE(test::shows(*t, "Not sent to ", -1, 10000)) << t->screen();
      EXPECT_TRUE(test::shows(*t, "The message is kept in ")) << t->screen();
      t->send("x");
      ASSERT_TRUE(test::shows(*t, "Q)uit the program", 21));
    }
    const std::string dead = testing::read_file(home_ / "dead.letter");
    const std::vector<std::string> missed = not_sent_to(dead);
    EXPECT_NE(dead.find(body), std::string::npos) << dead;
    EXPECT_GT(missed.size(), 0u) << dead;
    EXPECT_LT(missed.size(), size_t(users)) << dead;
    ASSERT_TRUE(office_.restart_and_heal());
    // Each user reached has exactly one copy of this send, the others none.
    const std::set<std::string> unserved(missed.begin(), missed.end());
    for (const std::string& brick : office_.on_bricks("m")) {
      for (const std::string& name : names_) {
        int copies = 0;
        for (const auto& e : std::filesystem::directory_iterator(brick + "/" + name)) {
          const std::string leaf = e.path().filename().string();
          if (leaf[0] != '.' &&
              testing::read_file(e.path().string()).find(body) != std::string::npos)
            ++copies;
        }
        EXPECT_EQ(copies, unserved.count(name) ? 0 : 1) << brick << "/" << name;
      }
    }
    if (!hang_up) {
      t->send("q");
      EXPECT_EQ(t->wait_exit(10000), 0);
    }
  }
  expect_check_sound();
}

}  // namespace
}  // namespace tavimo::stress
