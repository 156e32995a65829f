// Sharing the table between real processes: exclusive opens, record locks, and many copies
// appending and renaming at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "runtime/table/table_locks.hh"
#include "runtime/table/table_workspace.hh"
#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

// A one-byte message channel between the test and a child process.
struct Channel {
  int fd[2] = {-1, -1};
  Channel() {
    if (::pipe(fd) != 0) std::abort();
  }
  ~Channel() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void send(char c) {
    if (::write(fd[1], &c, 1) != 1) std::abort();
  }
  char receive() {
    char c = 0;
    return ::read(fd[0], &c, 1) == 1 ? c : 0;
  }
};

// Runs `f` in a child process with tables of its own; its result is the exit status (99 when
// it reported an error).
pid_t child(const std::function<int()>& f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = f();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int status_of(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// What a second copy of the program has: its own files, reporter and table.
struct Copy {
  ThrowingErrors throwing;
  TableWorkspace ws{throwing};
  Table& table = ws.table;
};

class ShareTest : public ::testing::Test, public TableEnv {
 protected:
  void SetUp() override {
    settings.deleted_hidden = true;
    make_users({"ALAN", "BOB", "CAROL"});
    ASSERT_TRUE(table.use(table_name(), false));
    ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
    table.close();
  }
};

TEST_F(ShareTest, ExclusiveHolderRefusesOthersUntilItLetsGo) {
  Channel to_child, to_parent;
  pid_t pid = child([&] {
    Copy c;
    if (!c.table.use(table_name(), true)) return 1;
    to_parent.send('h');  // holding it
    to_child.receive();
    c.table.close();
    to_parent.send('r');  // released
    return 0;
  });
  ASSERT_EQ(to_parent.receive(), 'h');
  for (bool exclusive : {false, true}) {
    EXPECT_FALSE(table.use(table_name(), exclusive));
    EXPECT_TRUE(table.neterr());
    EXPECT_FALSE(table.is_open());
  }
  to_child.send('x');
  ASSERT_EQ(to_parent.receive(), 'r');
  EXPECT_TRUE(table.use(table_name(), false));
  EXPECT_FALSE(table.neterr());
  EXPECT_EQ(status_of(pid), 0);
}

TEST_F(ShareTest, ExclusiveOpenIsRefusedWhileAnotherCopyHasTheTableOpen) {
  ASSERT_TRUE(table.use(table_name(), false));
  pid_t pid = child([&] {
    Copy c;
    if (c.table.use(table_name(), true) || !c.table.neterr()) return 1;
    if (!c.table.use(table_name(), false)) return 2;  // shared is fine
    return 0;
  });
  EXPECT_EQ(status_of(pid), 0);
  table.close();
  pid = child([&] {
    Copy c;
    return c.table.use(table_name(), true) ? 0 : 3;
  });
  EXPECT_EQ(status_of(pid), 0);
}

TEST_F(ShareTest, RecordLockIsRefusedToTheOtherCopyAtOnce) {
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.set_index(dir / "MAILUSER"));
  ASSERT_TRUE(table.seek("BOB "));
  ASSERT_TRUE(table.lock());
  Channel to_child, to_parent;
  pid_t pid = child([&] {
    Copy c;
    if (!c.table.use(table_name(), false) || !c.table.set_index(dir / "MAILUSER")) return 1;
    if (!c.table.seek("BOB ")) return 2;
    if (c.table.lock()) return 3;                             // held by the other copy
    if (!c.table.seek("CAROL") || !c.table.lock()) return 4;  // another record is free
    to_parent.send('1');
    to_child.receive();
    if (!c.table.seek("BOB ") || !c.table.lock()) return 5;  // released meanwhile
    // What the other copy committed before unlocking is what we read now.
    if (c.table.get("FULLNAME") != pad("Bob Smith", 24)) return 6;
    return 0;
  });
  ASSERT_EQ(to_parent.receive(), '1');
  table.put("FULLNAME", "Bob Smith");
  table.commit();
  table.unlock();
  to_child.send('2');
  EXPECT_EQ(status_of(pid), 0);
}

TEST_F(ShareTest, AppendIsRefusedWithNeterrWhileAnotherCopyHoldsTheAppendLock) {
  Channel to_child, to_parent;
  pid_t pid = child([&] {
    Copy c;
    if (!c.table.use(table_name(), false)) return 1;
    // What another copy's append holds while it writes the record and the count.
    int fd = Env::posix().open(path("MAILDATA.DBF"), O_RDWR);
    if (fd < 0 || !Env::posix().lock(fd, table_locks::kAppend, 1, true, false)) return 2;
    to_parent.send('h');
    to_child.receive();
    Env::posix().close(fd);
    to_parent.send('r');
    return 0;
  });
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_EQ(to_parent.receive(), 'h');
  EXPECT_FALSE(table.append_blank());
  EXPECT_TRUE(table.neterr());
  EXPECT_EQ(table.reccount(), 3u);
  to_child.send('x');
  ASSERT_EQ(to_parent.receive(), 'r');
  EXPECT_TRUE(table.append_blank());
  EXPECT_FALSE(table.neterr());
  EXPECT_EQ(table.reccount(), 4u);
  EXPECT_EQ(status_of(pid), 0);
}

TEST_F(ShareTest, ConcurrentAppendsAndRenamesKeepTableAndIndexConsistent) {
  constexpr int kCopies = 4, kEach = 60;
  std::vector<pid_t> pids;
  for (int c = 0; c < kCopies; ++c) {
    pids.push_back(child([&, c] {
      Copy copy;
      Table& t = copy.table;
      if (!t.use(table_name(), false) || !t.set_index(dir / "MAILUSER")) return 1;
      for (int j = 0; j < kEach; ++j) {
        int tries = 0;
        while (!t.append_blank()) {
          if (!t.neterr() || ++tries > 1000) return 2;
          Env::posix().sleep_ms(1);
        }
        std::string name = "P" + std::to_string(c) + "-" + std::to_string(j);
        t.put("NAME", name + "-NEW");
        t.put("MAILDIR", "/srv/" + name);
        t.commit();
        t.unlock();
        // Rename it again through a fresh lookup: a second index change under load.
        if (!t.seek(name + "-NEW ") || !t.lock()) return 3;
        t.put("NAME", name);
        t.unlock();
      }
      return 0;
    }));
  }
  // A reader walks the index meanwhile, never meeting an error; records that nobody changes
  // are each seen once a pass, in order (others may be renamed under its feet).
  pid_t reader = child([&] {
    Copy copy;
    Table& t = copy.table;
    if (!t.use(table_name(), false) || !t.set_index(dir / "MAILUSER")) return 1;
    for (int pass = 0; pass < 30; ++pass) {
      std::string steady;
      for (t.go_top(); !t.eof(); t.skip()) {
        std::string n = t.get("NAME");
        if (n[0] != 'P' && n[0] != ' ') steady += n.substr(0, n.find(' ')) + ",";
      }
      if (steady != "ALAN,BOB,CAROL,") {
        std::fprintf(stderr, "reader saw %s\n", steady.c_str());
        return 4;
      }
    }
    return 0;
  });
  for (pid_t p : pids) EXPECT_EQ(status_of(p), 0);
  EXPECT_EQ(status_of(reader), 0);

  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.set_index(dir / "MAILUSER"));
  EXPECT_EQ(table.reccount(), 3u + kCopies * kEach);
  std::vector<std::string> expected{"ALAN", "BOB", "CAROL"};
  for (int c = 0; c < kCopies; ++c)
    for (int j = 0; j < kEach; ++j)
      expected.push_back("P" + std::to_string(c) + "-" + std::to_string(j));
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return pad(a, 16) < pad(b, 16); });
  EXPECT_EQ(names(), expected);
  for (int c = 0; c < kCopies; ++c) {
    ASSERT_TRUE(table.seek("P" + std::to_string(c) + "-7 "));
    EXPECT_EQ(table.get("MAILDIR"), pad("/srv/P" + std::to_string(c) + "-7", 40));
  }
  table.close();
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")),
            std::vector<std::string>{});
}

// A scan reads ahead through the index; what another copy changes further on is still seen
// when the scan gets there: an added user, a deleted one, one renamed behind the scan.
TEST_F(ShareTest, ScanSeesWhatAnotherCopyChangesFurtherOn) {
  std::vector<std::string> all;
  for (int i = 0; i < 200; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "U%03d", i);
    all.push_back(n);
  }
  make_users(all);
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  Copy other;
  ASSERT_TRUE(other.table.use(table_name(), false));
  ASSERT_TRUE(other.table.set_index(dir / "MAILUSER"));

  std::vector<std::string> seen;
  for (table.go_top(); !table.eof(); table.skip()) {
    std::string n = table.get("NAME");
    seen.push_back(n.substr(0, n.find(' ')));
    if (seen.size() != 10) continue;
    ASSERT_TRUE(other.table.append_blank());
    other.table.put("NAME", "U1500");
    other.table.unlock();
    ASSERT_TRUE(other.table.seek("U180 ") && other.table.lock());
    other.table.delete_record();
    other.table.unlock();
    ASSERT_TRUE(other.table.seek("U190 ") && other.table.lock());
    other.table.put("NAME", "A190");
    other.table.unlock();
  }
  std::vector<std::string> expected;
  for (const std::string& n : all) {
    if (n != "U180" && n != "U190") expected.push_back(n);
    if (n == "U150") expected.push_back("U1500");
  }
  EXPECT_EQ(seen, expected);
  table.close();
}

}  // namespace
}  // namespace tavimo::testing
