// Many editors, one table: copies add, alter and delete users and commit, while another copy
// keeps trying PACK and REINDEX with the program's exclusive-open wait. Afterwards our own
// check and Perl XBase's index_dump accept table and index, and each copy's last committed
// change is there.
#include <atomic>
#include <chrono>
#include <random>
#include <set>

#include "../unit/files_test_util.hh"
#include "gluster_office.hh"
#include "runtime/table/table_check.hh"
#include "stress_support.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;

enum class Op { kNone, kAdd, kAlter, kDelete };

struct LastChange {
  Op op = Op::kNone;
  char name[17] = {};
  char value[25] = {};
};

struct Board {
  std::atomic<bool> stop{false};
  // The packer asks for a turn: editors that leave stay away until it has had it, so that
  // PACK and REINDEX happen however slow the file server makes each change.
  std::atomic<bool> turn_wanted{false};
  std::atomic<int> packs{0}, reindexes{0}, refusals{0}, checks{0}, false_damage{0};
  LastChange last[16];
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool seek_exact(Table& t, const std::string& name) {
  return t.seek(name + " ") && trim(t.get("NAME")) == name;
}

void lock_current(Table& t) {
  for (int i = 0; !t.lock(); ++i) {
    if (i > 20000) throw Failure("record lock never granted");
    usleep(200);
  }
}

int editor(const std::string& dbf, const std::string& ntx, Board* board, int k, int editors) {
  World w;
  Table& t = w.table;
  std::mt19937 rnd(unsigned(k * 7919 + 17));
  std::vector<std::string> mine;
  int added = 0, ops = 0;
  open_shared(t, dbf, ntx);
  while (!board->stop.load()) {
    LastChange change;
    int pick = int(rnd() % 10);
    if (mine.empty() || pick < 4) {
      std::string name = "P" + std::to_string(k) + "U" + std::to_string(added++);
      for (int i = 0; !t.append_blank(); ++i) {
        if (!t.neterr() || i > 20000) throw Failure("append refused");
        usleep(200);
      }
      t.put("NAME", name);
      t.put("MAILDIR", "/srv/mail/" + name);
      t.put("FULLNAME", "new");
      t.commit();
      t.unlock();
      mine.push_back(name);
      change.op = Op::kAdd;
      std::snprintf(change.name, sizeof change.name, "%s", name.c_str());
      std::snprintf(change.value, sizeof change.value, "new");
    } else {
      size_t i = rnd() % mine.size();
      std::string name = mine[i];
      if (!seek_exact(t, name)) throw Failure("own user " + name + " not found");
      lock_current(t);
      if (pick < 8) {
        std::string value = "v" + std::to_string(ops);
        t.put("FULLNAME", value);
        change.op = Op::kAlter;
        std::snprintf(change.value, sizeof change.value, "%s", value.c_str());
      } else {
        t.put("NAME", "");
        t.delete_record();
        mine.erase(mine.begin() + long(i));
        change.op = Op::kDelete;
      }
      t.commit();
      t.unlock();
      std::snprintf(change.name, sizeof change.name, "%s", name.c_str());
    }
    board->last[k] = change;
    // Now and then the user leaves and comes back, which lets PACK and REINDEX in.
    if (++ops % 10 == 0) {
      t.close();
      usleep(useconds_t(rnd() % unsigned(editors * 12000)));
      while (board->turn_wanted.load() && !board->stop.load()) usleep(500);
      open_shared(t, dbf, ntx);
    }
  }
  t.close();
  return 0;
}

// PACK and REINDEX in turn, each with the exclusive-open wait, then back to shared use.
int packer(const std::string& dbf, const std::string& ntx, Board* board) {
  World w;
  Table& t = w.table;
  bool pack = true;
  int tries = 0;
  while (!board->stop.load()) {
    if (!t.use(dbf, true)) {
      if (!t.neterr()) throw Failure("exclusive open failed");
      ++board->refusals;
      // Refused a while: the editors are asked to make way.
      if (++tries == 10) board->turn_wanted = true;
      usleep(300);
      continue;
    }
    tries = 0;
    if (pack) {
      if (!t.set_index(ntx)) throw Failure("index missing for PACK");
      t.pack();
      ++board->packs;
    } else {
      if (!t.index_on("name", ntx)) throw Failure("REINDEX failed");
      ++board->reindexes;
    }
    pack = !pack;
    if (pack) board->turn_wanted = false;  // a turn holds a PACK and a REINDEX
    open_shared(t, dbf, ntx);
    t.go_top();
    t.close();
    usleep(2000);
  }
  return 0;
}

// The administrator's check, run again and again while the others work: the table and index
// are sound all along, so it must never report damage.
int checker(const std::string& dbf, const std::string& ntx, Board* board) {
  World w;
  while (!board->stop.load()) {
    std::vector<std::string> damage = check_table(w.files, dbf, ntx);
    ++board->checks;
    bool busy = damage.size() == 1 && damage[0].find("exclusive use") != std::string::npos;
    if (!damage.empty() && !busy) {
      if (board->false_damage++ == 0) std::fprintf(stderr, "check: %s\n", damage[0].c_str());
    }
    usleep(20000);
  }
  return 0;
}

std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) out = "exit status " + std::to_string(rc) + "\n" + out;
  return out;
}

// Editor k is copy k, the packer copy `editors`, the checker the one after.
void many_editors(const Place& dir, int editors, int seconds) {
  const std::string dbf = dir / "MAILDATA.DBF", ntx = dir / "MAILUSER.NTX";
  {
    World w;
    std::string error;
    ASSERT_TRUE(create_table(w.files, dbf, user_table_fields(), &error)) << error;
    ASSERT_TRUE(w.table.use(dbf, true));
    ASSERT_TRUE(w.table.index_on("name", ntx));
    w.table.close();
  }
  Shared<Board> board;
  std::vector<pid_t> pids;
  for (int k = 0; k < editors; ++k)
    pids.push_back(
        spawn([&, k] { return dir.join(k) ? editor(dbf, ntx, &*board, k, editors) : 5; }));
  pids.push_back(spawn([&] { return dir.join(editors) ? packer(dbf, ntx, &*board) : 5; }));
  pids.push_back(spawn([&] { return dir.join(editors + 1) ? checker(dbf, ntx, &*board) : 5; }));
  // At least `seconds`, and on until a PACK and a REINDEX have been done (however slow the file
  // server is), within reason.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds) ||
         board->packs.load() == 0 || board->reindexes.load() == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds * 10 + 60)) break;
    usleep(20000);
  }
  board->stop = true;
  for (pid_t p : pids) EXPECT_EQ(wait_child(p), 0);
  ::testing::Test::RecordProperty("packs", board->packs.load());
  ::testing::Test::RecordProperty("reindexes", board->reindexes.load());
  std::printf("packs %d, reindexes %d, refused exclusive opens %d, checks %d\n",
              board->packs.load(), board->reindexes.load(), board->refusals.load(),
              board->checks.load());
  EXPECT_EQ(board->false_damage.load(), 0) << "checks that reported damage of a sound table";
  // The exclusive path must have been taken, or the run proves nothing of it.
  EXPECT_GT(board->packs.load(), 0);
  EXPECT_GT(board->reindexes.load(), 0);

  World w;
  std::vector<std::string> damage = check_table(w.files, dbf, ntx);
  for (const auto& d : damage) ADD_FAILURE() << d;
  std::string admin =
      run_output(std::string(TAVIMO_ADMIN_BINARY) + " --dir '" + dir.dir + "' check 2>&1");
  EXPECT_EQ(admin.rfind("exit status", 0), std::string::npos) << admin;
  if (system("command -v index_dump >/dev/null 2>&1") == 0) {
    std::string dump = run_output("index_dump --type=char '" + ntx + "' NAME 2>&1");
    EXPECT_EQ(dump.rfind("exit status", 0), std::string::npos) << dump;
    ASSERT_TRUE(w.table.use(dbf, false));
    size_t lines = size_t(std::count(dump.begin(), dump.end(), '\n'));
    EXPECT_EQ(lines, w.table.reccount()) << "index_dump lists every record once";
    w.table.close();
    std::string rows = run_output("dbf_dump '" + dbf + "' 2>&1");
    EXPECT_EQ(rows.rfind("exit status", 0), std::string::npos) << rows;
  }

  open_shared(w.table, dbf, ntx);
  for (int k = 0; k < editors; ++k) {
    const LastChange& c = board->last[k];
    SCOPED_TRACE("editor " + std::to_string(k) + " last changed " + c.name);
    switch (c.op) {
      case Op::kNone:
        ADD_FAILURE() << "made no change";
        break;
      case Op::kAdd:
      case Op::kAlter:
        ASSERT_TRUE(seek_exact(w.table, c.name));
        EXPECT_EQ(trim(w.table.get("FULLNAME")), c.value);
        break;
      case Op::kDelete:
        EXPECT_FALSE(seek_exact(w.table, c.name));
        break;
    }
  }
}

TEST(Stress, ManyEditorsOneTable) {
  TempDir dir;
  many_editors(Place{dir.path(), {}}, scale(3, 8), scale(5, 60));
}

// Editors on both workstations, PACK and REINDEX on the second, the check on the first.
TEST(Gluster, ManyEditorsOneTable) {
  GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) GTEST_SKIP() << why;
  many_editors(place_on(share), scale(4, 8), scale(8, 60));
}

}  // namespace
}  // namespace tavimo::stress
