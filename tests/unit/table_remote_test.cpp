// A table on a file server (the file system's magic says FUSE, NFS or SMB): an open refused
// just after another copy closed is asked again briefly, cached pages are dropped after every
// lock, and the open lock is given back before the close. On local disk none of that happens.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "files_test_util.hh"
#include "runtime/os/env.hh"
#include "runtime/table/ntx.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_locks.hh"
#include "runtime/table/table_workspace.hh"
#include "runtime/text/text.hh"

namespace tavimo {
namespace {

using testing::QuietErrors;
using testing::TempDir;

// Says the files lie on `magic`'s file system; refuses the first `refusals` open locks.
class ServerEnv : public EnvWrapper {
 public:
  ServerEnv(uint64_t magic, int refusals)
      : EnvWrapper(Env::posix()), magic_(magic), refusals_(refusals) {}
  uint64_t fs_magic(int) override { return magic_; }
  bool lock(int fd, uint64_t o, uint64_t l, bool x, bool w) override {
    if (o == table_locks::kOpen && refusals_ > 0) {
      --refusals_;
      ++refused;
      return false;
    }
    return target().lock(fd, o, l, x, w);
  }
  void unlock(int fd, uint64_t o, uint64_t l) override {
    if (o == table_locks::kOpen) ++open_unlocks;
    target().unlock(fd, o, l);
  }
  void drop_cached(int fd) override {
    ++drops;
    target().drop_cached(fd);
  }
  void sleep_ms(int) override { ++sleeps; }
  // The next `lost_reads` reads (of `lost_size` bytes only, when set) fail as a server that
  // does not answer fails them.
  long pread(int fd, void* b, size_t n, uint64_t o) override {
    if (lost_reads > 0 && (lost_size == 0 || n == lost_size)) {
      --lost_reads;
      ++failed_reads;
      errno = ENOTCONN;
      return -1;
    }
    return target().pread(fd, b, n, o);
  }
  int refused = 0, drops = 0, sleeps = 0, open_unlocks = 0, lost_reads = 0, failed_reads = 0;
  size_t lost_size = 0;

 private:
  uint64_t magic_;
  int refusals_;
};

class TableOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    TableWorkspace ws(errors_);
    std::string error;
    ASSERT_TRUE(create_table(ws.files, dbf_, user_table_fields(), &error)) << error;
    ASSERT_TRUE(ws.table.use(dbf_, true));
    ASSERT_TRUE(ws.table.index_on("name", ntx_));
    ASSERT_TRUE(ws.table.append_blank());
    ws.table.put("NAME", "ALICE");
    ws.table.close();
  }
  QuietErrors errors_;
  TempDir dir_;
  const std::string dbf_ = dir_ / "MAILDATA.DBF", ntx_ = dir_ / "MAILUSER.NTX";
};

constexpr uint64_t kFuse = 0x65735546, kExt4 = 0xEF53;

TEST_F(TableOnServer, AnOpenRefusedJustAfterACloseIsAskedAgainOnAServerOnly) {
  struct Case {
    uint64_t magic;
    int refusals;
    bool opens;
  };
  for (const Case c : {Case{kFuse, 2, true}, Case{kFuse, 50, false}, Case{kExt4, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.magic) + " refused " + std::to_string(c.refusals));
    ServerEnv env(c.magic, c.refusals);
    TableWorkspace ws(errors_, env);
    EXPECT_EQ(ws.table.use(dbf_, true), c.opens);
    EXPECT_EQ(ws.table.neterr(), !c.opens);
    // Asked again a few times and briefly on the server, never on local disk.
    EXPECT_EQ(env.refused, c.magic == kFuse ? std::min(c.refusals, 6) : 1);
    EXPECT_LE(env.sleeps, 5);
  }
}

TEST_F(TableOnServer, CachedPagesAreDroppedAfterEveryLockOnAServerOnly) {
  for (uint64_t magic : {kFuse, kExt4}) {
    SCOPED_TRACE(magic);
    ServerEnv env(magic, 0);
    TableWorkspace ws(errors_, env);
    ASSERT_TRUE(ws.table.use(dbf_, false));
    ASSERT_TRUE(ws.table.set_index(ntx_));
    int after_open = env.drops;
    ASSERT_TRUE(ws.table.seek("ALICE"));
    int after_seek = env.drops;
    ASSERT_TRUE(ws.table.lock());
    int after_lock = env.drops;
    ws.table.close();
    if (magic == kFuse) {
      EXPECT_GT(after_open, 0);
      EXPECT_GT(after_seek, after_open) << "the index lock";
      EXPECT_GT(after_lock, after_seek) << "the record lock";
    } else {
      EXPECT_EQ(env.drops, 0);
    }
    // Given back before the close, on any file system.
    EXPECT_EQ(env.open_unlocks, 1);
  }
}

// The server stops answering again and again during a scan longer than one read ahead: while
// a wait is set, each read it did not answer waits once and is read again, and the scan gives
// every name once, in order. The wait gives a read up by throwing; the table reads on after.
TEST_F(TableOnServer, AReadTheServerDoesNotAnswerWaitsAndIsReadAgain) {
  ServerEnv env(kFuse, 0);
  TableWorkspace ws(errors_, env);
  ASSERT_TRUE(ws.table.use(dbf_, false));
  ASSERT_TRUE(ws.table.set_index(ntx_));
  std::vector<std::string> names{"ALICE"};
  std::string images;
  for (int i = 0; i < 150; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "U%03d", i);
    names.push_back(name);
    images += ws.table.record_image({{"NAME", name}});
  }
  ASSERT_TRUE(ws.table.append_records(images));
  int waits = 0;
  ws.table.while_unanswered([&] { ++waits; });
  std::vector<std::string> scanned;
  for (ws.table.go_top(); !ws.table.eof(); ws.table.skip(1)) {
    scanned.push_back(rtrim(ws.table.get("NAME")));
    env.lost_reads = 2;
  }
  EXPECT_EQ(scanned, names);
  EXPECT_GT(env.failed_reads, 4);
  EXPECT_EQ(waits, env.failed_reads);

  struct GivenUp {};
  ws.table.while_unanswered([] { throw GivenUp{}; });
  env.lost_reads = 1;
  EXPECT_THROW(ws.table.go_top(), GivenUp);
  ws.table.while_unanswered({});
  ws.table.go_top();
  EXPECT_EQ(rtrim(ws.table.get("NAME")), "ALICE");
}

// Without a wait, or with the table on a local disk (no server to wait for), a read that fails
// is the database error: on a file server it names the server, whether the table or an index
// page was read; on a local disk it is damage.
TEST_F(TableOnServer, AFailedReadIsAnErrorWithoutAWaitOrOnALocalDisk) {
  struct NamingErrors : QuietErrors {
    std::string said;
    void db_error(const ErrorWhere&, const std::string& d) override {
      said = d;
      throw ProgramEnd{1, d};
    }
  };
  struct Case {
    uint64_t magic;
    bool wait;
    size_t lost_size;  // 0: the first read, of the table
    const char* said;
  };
  for (const Case c : {Case{kFuse, false, 0, "file server not answering"},
                       Case{kFuse, false, ntx::kPage, "file server not answering"},
                       Case{kExt4, true, 0, "table file corrupted"},
                       Case{kExt4, false, ntx::kPage, "index file corrupted"}}) {
    SCOPED_TRACE(std::to_string(c.magic) + (c.wait ? " with a wait" : "") +
                 (c.lost_size ? " an index page" : ""));
    NamingErrors errors;
    ServerEnv env(c.magic, 0);
    env.lost_size = c.lost_size;
    TableWorkspace ws(errors, env);
    ASSERT_TRUE(ws.table.use(dbf_, false));
    ASSERT_TRUE(ws.table.set_index(ntx_));
    int waits = 0;
    if (c.wait) ws.table.while_unanswered([&] { ++waits; });
    env.lost_reads = 1;
    EXPECT_THROW(ws.table.go_top(), ProgramEnd);
    EXPECT_EQ(errors.said, c.said);
    EXPECT_EQ(waits, 0);
  }
}

}  // namespace
}  // namespace tavimo
