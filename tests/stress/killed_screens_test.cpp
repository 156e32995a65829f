// The program's Enter and Alter screens killed with SIGKILL at random moments of storing a
// user: the real program in a pseudo-terminal, on a table of 300 users. After every kill the
// administrator's check finds table and index sound, and the names are those from before the
// change or those after it, never a name twice.
#include <random>

#include "admin_runs.hh"
#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::stress {
namespace {

using test::RunOptions;
using test::VTerm;
using testing::TempDir;

class KilledScreens : public ::testing::Test {
 protected:
  TempDir dir;
  std::string po = dir / "po";
  std::mt19937 rnd{24};
  int kills = 0, damaged = 0, stored = 0;

  void SetUp() override {
    ASSERT_EQ(run_admin(po, {"init"}), 0);
    std::vector<std::string> base{"BOSS"};
    for (int i = 0; i < 300; ++i) base.push_back("USER" + std::to_string(i * 7919 % 10007));
    testing::write_file(dir / "base.csv", csv_of(base));
    ASSERT_EQ(run_admin(po, {"import", dir / "base.csv"}), 0);
  }

  std::unique_ptr<VTerm> session() {
    RunOptions o;
    o.cwd = po;
    o.env["MAILID"] = "boss";
    test::add_leak_suppressions(o);
    auto t = std::make_unique<VTerm>(TAVIMO_BINARY, o);
    EXPECT_TRUE(t->wait_for("Q)uit the program", 21, 15000)) << t->screen();
    return t;
  }

  // Sends the key that stores the change and kills the program a moment later; then the
  // names must be `before` or `after`.
  void kill_after(VTerm& t, const char* key, const Names& before, const Names& after,
                  const char* what) {
    t.key(key);
    usleep(useconds_t(rnd() % 40000));
    kill(t.pid(), SIGKILL);
    t.wait_exit();
    ++kills;
    bool sound = check_sound(po, dir / "check.out");
    Names now = active_names(po);
    bool whole = now == before || now == after;
    if (now == after && after != before) ++stored;
    bool twice = std::adjacent_find(now.begin(), now.end()) != now.end();
    if (!sound || !whole || twice) {
      ++damaged;
      ADD_FAILURE() << what << " kill " << kills << ": " << (sound ? "" : "check not sound; ")
                    << (whole ? "" : "names neither before nor after; ")
                    << (twice ? "a name twice" : "") << testing::read_file(dir / "check.out");
    }
  }

  void report(const char* what) {
    std::printf(
        "%s: %d kills while it stored a user (%d after the change was stored), %d left "
        "damage\n",
        what, kills, stored, damaged);
  }
};

TEST_F(KilledScreens, Enter) {
  for (int round = 0; round < scale(8, 300) && damaged < 3; ++round) {
    Names before = active_names(po), after = before;
    std::string name = "NEW" + std::to_string(round);
    after.insert(name);
    auto t = session();
    t->send("XE");
    ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24)) << t->screen();
    t->send(name);
    if (round % 2 == 0) {
      // Killed while the name is appended.
      kill_after(*t, "Enter", before, after, "enter");
      continue;
    }
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21)) << t->screen();
    for (int i = 0; i < 3; ++i) t->key("Enter");  // to FULLNAME
    t->send("Someone New");
    kill_after(*t, "PgDn", after, after, "enter");
  }
  report("enter");
}

TEST_F(KilledScreens, Alter) {
  for (int round = 0; round < scale(8, 300) && damaged < 3; ++round) {
    Names before = active_names(po), after = before;
    std::string from;
    for (const std::string& n : before)
      if (n != "BOSS" && (from.empty() || rnd() % 50 == 0)) from = n;
    std::string to = round % 3 == 2 ? "" : "ALTERED" + std::to_string(round);
    after.erase(after.find(from));
    if (!to.empty()) after.insert(to);
    auto t = session();
    t->send("XA");
    ASSERT_TRUE(t->wait_for("Enter the user's mail name ...", 24)) << t->screen();
    t->send(from + "\r");
    ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21)) << t->screen();
    // A new name, or none: the user is removed.
    t->key("Ctrl-Y");
    t->send(to);
    kill_after(*t, "PgDn", before, after, "alter");
  }
  report("alter");
}

}  // namespace
}  // namespace tavimo::stress
