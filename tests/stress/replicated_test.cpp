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

#include "runtime/table/table.hh"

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

  // `commands`: the notification command of some of the users, by name.
  void make_office(int users, const std::map<std::string, std::string>& commands = {}) {
    ASSERT_TRUE(office_.on(0, [&] { return std::filesystem::create_directory(po_); }));
    ASSERT_EQ(admin(0, {"init"}).status, 0);
    std::string csv = "NAME,MAILDIR,COMMAND\n";
    for (int i = 1; i <= users; ++i) {
      names_.push_back(user_name(i));
      const auto command = commands.find(names_.back());
      csv += names_.back() + "," + office_ / ("m/" + names_.back()) + "," +
             (command == commands.end() ? "" : command->second) + "\n";
    }
    ASSERT_TRUE(office_.on(0, [&] { return std::filesystem::create_directory(office_ / "m"); }));
    if (users == 0) return;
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

  // The report of a send that reached all `users`, answered; then the session ends.
  void served_everybody_and_quit(VTerm& t, int users) {
    ASSERT_TRUE(test::shows(t, "was sent to " + std::to_string(users) + " user(s): ", -1, 120000))
        << t.screen();
    t.send("x");
    ASSERT_TRUE(test::shows(t, "Q)uit the program", 21));
    t.send("q");
    EXPECT_EQ(t.wait_exit(10000), 0);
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
  ASSERT_NO_FATAL_FAILURE(served_everybody_and_quit(*t, users));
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
// users it did not reach; once the server is back, every other user has exactly one copy and
// none has two.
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
    ASSERT_TRUE(test::shows(*t, "The file server does not answer. Esc stops the send.", -1, 30000));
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
        // A copy whose publish the server carried out but never confirmed is named as not
        // served (its text is kept): such a user may have it once, never twice.
        if (unserved.count(name))
          EXPECT_LE(copies, 1) << brick << "/" << name;
        else
          EXPECT_EQ(copies, 1) << brick << "/" << name;
      }
    }
    if (!hang_up) {
      t->send("q");
      EXPECT_EQ(t->wait_exit(10000), 0);
    }
  }
  expect_check_sound();

  // What the outages left hidden, and one more as a publish cut off leaves it, made stale:
  // check names them, and the next send to everybody removes them.
  const std::string planted = office_ / "m/U0002/.tavimo-Lost01";
  ASSERT_TRUE(office_.on(0, [&] {
    testing::write_file(planted, "a whole copy\x1a");
    const std::time_t then = std::time(nullptr) - 3600;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    for (const std::string& name : names_)
      for (const auto& e : std::filesystem::directory_iterator(office_ / ("m/" + name)))
        if (e.path().filename().string().rfind(".tavimo-", 0) == 0 &&
            ::utimensat(AT_FDCWD, e.path().c_str(), times, 0) != 0)
          return false;
    return true;
  }));
  const PlainRun checked = admin(1, {"check"});
  EXPECT_NE(checked.out.find("left over in the mail directory of U0002: " + planted),
            std::string::npos)
      << checked.out;
  auto t = start(2, "U0003");
  send(*t, "*", "After the outage.");
  ASSERT_NO_FATAL_FAILURE(served_everybody_and_quit(*t, users));
  ASSERT_TRUE(office_.restart_and_heal());
  for (const std::string& brick : office_.on_bricks("m"))
    for (const std::string& name : names_)
      for (const auto& e : std::filesystem::directory_iterator(brick + "/" + name))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left over: " << e.path();
  EXPECT_EQ(admin(0, {"check"}).out.find("left over"), std::string::npos);
}

// The server goes away while a send to everybody runs one recipient's notification, and the
// user table is read next, the reading ahead by then too old to trust: the send waits for the
// server with the same notice as a copy, Esc stops it, and the users after that recipient are
// named and kept in dead.letter.
TEST_F(ReplicatedTest, TheWholeServerGoesAwayWhileANotificationRuns) {
  const int users = 60;
  const std::string ran = home_ / "notified", go_on = home_ / "go-on";
  const std::string script = home_ / "notify";
  testing::write_file(script, "#!/bin/sh\n: > " + ran + "\nfor i in $(seq 600); do [ -e " + go_on +
                                  " ] && exit 0; sleep 0.1; done\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  make_office(users, {{"U0020", script}});
  auto t = start(0, "U0001");
  send(*t, "*", "Cut off after a notification.");
  for (int i = 0; i < 600 && !testing::exists(ran); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testing::exists(ran)) << t->screen();
  ASSERT_TRUE(office_.kill_brick(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  testing::write_file(go_on, "");
  ASSERT_TRUE(test::shows(*t, "The file server does not answer. Esc stops the send.", -1, 30000))
      << t->screen();
  EXPECT_EQ(t->screen().find("Runtime Error"), std::string::npos) << t->screen();
  t->key("Esc");
  ASSERT_TRUE(test::shows(*t, "Send stopped, press any key to continue...")) << t->screen();
  t->send("x");
  ASSERT_TRUE(test::shows(*t, "Not sent to 40 user(s): ", -1, 10000)) << t->screen();
  t->send("x");
  ASSERT_TRUE(test::shows(*t, "Q)uit the program", 21));
  const std::string dead = testing::read_file(home_ / "dead.letter");
  EXPECT_EQ(not_sent_to(dead), std::vector<std::string>(names_.begin() + 20, names_.end())) << dead;
  EXPECT_NE(dead.find("Cut off after a notification."), std::string::npos) << dead;
  ASSERT_TRUE(office_.restart_and_heal());
  t->send("q");
  EXPECT_EQ(t->wait_exit(10000), 0);
  expect_check_sound();
}

// Starts tavimo-admin on workstation k, its output thrown away; its pid.
pid_t start_admin_on(const ReplicatedOffice& office, int k, const std::string& po,
                     std::vector<std::string> args) {
  args.insert(args.begin(), {TAVIMO_ADMIN_BINARY, "--dir", po});
  return spawn([&] {
    if (::setns(office.ns_fd(k), CLONE_NEWNS) != 0) return 126;
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
  });
}

// The table and index byte for byte the same on every brick, and nothing hidden beside them.
void expect_same_table_on_bricks(const ReplicatedOffice& office) {
  const std::vector<std::string> bricks = office.on_bricks("po");
  for (const char* file : {"MAILDATA.DBF", "MAILUSER.NTX"}) {
    const std::string first = testing::read_file(bricks[0] + "/" + file);
    EXPECT_FALSE(first.empty()) << file;
    for (size_t b = 1; b < bricks.size(); ++b)
      EXPECT_TRUE(testing::read_file(bricks[b] + "/" + file) == first) << bricks[b] << "/" << file;
  }
  for (const std::string& brick : bricks)
    for (const auto& e : std::filesystem::directory_iterator(brick))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left over: " << e.path();
}

// Four administrators add users at once, two on each of two workstations, while a brick dies:
// each user added is in the table once, and the table is the same on every brick.
TEST_F(ReplicatedTest, FourAdministratorsWriteWhileABrickDies) {
  make_office(0);
  const int writers = 4;
  const time_t until = ::time(nullptr) + 5;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    pids.push_back(spawn([&, w] {
      int added = 0;
      for (int i = 0; ::time(nullptr) < until; ++i) {
        const std::string name = "W" + std::to_string(w) + "N" + std::to_string(i);
        const int status = wait_child(start_admin_on(office_, w % 2, po_, {"add", name}));
        if (status != 0) return 2;
        ++added;
        testing::write_file(home_ / ("added-" + std::to_string(w)), std::to_string(i + 1));
      }
      return added > 0 ? 0 : 3;
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(office_.kill_brick(3));
  for (pid_t p : pids) EXPECT_EQ(wait_child(p), 0);
  ASSERT_TRUE(office_.restart_and_heal());
  std::multiset<std::string> names;
  ASSERT_TRUE(office_.on(1, [&] {
    World w;
    open_shared(w.table, po_ + "/MAILDATA.DBF", po_ + "/MAILUSER.NTX");
    for (w.table.go_top(); !w.table.eof(); w.table.skip()) {
      std::string n = w.table.get("NAME");
      names.insert(n.substr(0, n.find_last_not_of(' ') + 1));
    }
    return true;
  }));
  for (int w = 0; w < writers; ++w) {
    const int added = std::stoi(testing::read_file(home_ / ("added-" + std::to_string(w))));
    for (int i = 0; i < added; ++i) {
      const std::string name = "W" + std::to_string(w) + "N" + std::to_string(i);
      EXPECT_EQ(names.count(name), 1u) << name;
    }
  }
  expect_check_sound();
  expect_same_table_on_bricks(office_);
}

// A pack while a brick dies: the users kept are all there, the deleted ones gone, and the
// table is the same on every brick.
TEST_F(ReplicatedTest, PackWhileABrickDies) {
  const int users = 20000;
  std::vector<test::PoUser> all;
  std::set<std::string> kept;
  for (int i = 1; i <= users; ++i) {
    all.push_back(test::PoUser(user_name(i)));
    all.back().deleted = i % 3 == 0;
    if (!all.back().deleted) kept.insert(user_name(i));
  }
  {
    test::PostOffice local;
    local.write_table(all);
    ASSERT_TRUE(office_.on(0, [&] {
      std::filesystem::create_directory(po_);
      for (const char* f : {"MAILDATA.DBF", "MAILUSER.NTX"})
        std::filesystem::copy_file(local.path(f), po_ + "/" + f);
      return true;
    }));
  }
  const pid_t pack = start_admin_on(office_, 0, po_, {"pack"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int status = 0;
  EXPECT_EQ(waitpid(pack, &status, WNOHANG), 0) << "the pack was over before the brick died";
  ASSERT_TRUE(office_.kill_brick(1));
  EXPECT_EQ(wait_child(pack), 0);
  ASSERT_TRUE(office_.restart_and_heal());
  std::set<std::string> names;
  ASSERT_TRUE(office_.on(2, [&] {
    World w;
    open_shared(w.table, po_ + "/MAILDATA.DBF", po_ + "/MAILUSER.NTX");
    for (w.table.go_top(); !w.table.eof(); w.table.skip()) {
      const std::string n = w.table.get("NAME");
      names.insert(n.substr(0, n.find_last_not_of(' ') + 1));
    }
    return true;
  }));
  EXPECT_TRUE(names == kept) << names.size() << " names, " << kept.size() << " kept";
  expect_check_sound();
  expect_same_table_on_bricks(office_);
}

// The server goes away while a user's details are being altered: the save says so, the
// form stays filled, and a save once the server is back stores the change.
TEST_F(ReplicatedTest, TheWholeServerGoesAwayInTheAlterScreen) {
  make_office(3);
  auto t = start(1, "U0001");
  t->send("X");
  ASSERT_TRUE(test::shows(*t, "(Xtra features)", 6));
  t->send("A");
  ASSERT_TRUE(test::shows(*t, "Enter the user's mail name ...", 24));
  t->send("U0002\r");
  ASSERT_TRUE(test::shows(*t, "PgDn to save, F1 for help, Esc aborts.", 21));
  t->settle();
  for (int i = 0; i < 3; ++i) t->key("Down");
  t->send("Changed While Lost");
  ASSERT_TRUE(test::shows(*t, "Changed While Lost", 12));
  ASSERT_TRUE(office_.kill_brick(0));
  t->key("PgDn");
  ASSERT_TRUE(test::shows(*t, "The file server does not answer", -1, 30000)) << t->screen();
  EXPECT_EQ(t->screen().find("Someone else"), std::string::npos) << t->screen();
  ASSERT_TRUE(office_.restart_and_heal());
  t->send("x");
  ASSERT_TRUE(test::shows(*t, "PgDn to save, F1 for help, Esc aborts.", 21)) << t->screen();
  EXPECT_TRUE(test::shows(*t, "Changed While Lost", 12)) << t->screen();
  t->key("PgDn");
  ASSERT_TRUE(test::shows(*t, "Q)uit the program", 21, 20000)) << t->screen();
  t->send("q");
  EXPECT_EQ(t->wait_exit(10000), 0);
  const PlainRun listed = admin(2, {"export"});
  EXPECT_NE(listed.out.find("U0002,"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Changed While Lost"), std::string::npos) << listed.out;
  expect_check_sound();
}

}  // namespace
}  // namespace tavimo::stress
