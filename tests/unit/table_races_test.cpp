// Races between copies of the program on one table, made to happen at a chosen moment by an
// Env that lets the other copy act in the middle of a call.
#include <gtest/gtest.h>
#include "runtime/table/table_workspace.hh"

#include <unistd.h>

#include <functional>
#include <thread>

#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

// Runs `between` once, right after the first question for a file's size.
class ActAfterSize : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::function<void()> between;
  uint64_t file_size(int fd) override {
    uint64_t s = target().file_size(fd);
    if (between) std::exchange(between, nullptr)();
    return s;
  }
};

TEST(TableRaces, OpenWhileAnotherCopyAppendsSeesTheNewRecord) {
  TableEnv other;
  other.make_users({"ALICE"});
  ASSERT_TRUE(other.table.use(other.table_name(), false));

  ActAfterSize env(Env::posix());
  ThrowingErrors throwing;
  TableWorkspace ws(throwing, env);
  Table& table = ws.table;
  env.between = [&] {
    ASSERT_TRUE(other.table.append_blank());
    other.table.put("NAME", "BOB");
    other.table.unlock();
  };
  Reported r = reported([&] { EXPECT_TRUE(table.use(other.table_name(), false)); });
  EXPECT_EQ(r.entry, "") << r.description;
  EXPECT_EQ(table.reccount(), 2u);
}

// Pauses once, right after the next write of `size` bytes, while armed.
class PauseAfterWrite : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  size_t size = 0;
  bool pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    bool ok = target().pwrite(fd, b, n, o);
    if (n == size && size != 0) {
      size = 0;
      usleep(300000);
    }
    return ok;
  }
};

// Another copy renames a user, and is slow between writing the record and its key: a check
// at that moment waits for the change to finish and sees one state of table and index.
TEST(TableRaces, CheckWhileAnotherCopyChangesAKeySeesNoDamage) {
  TableEnv po;
  po.make_users({"ALICE", "BOB", "CAROL"});
  PauseAfterWrite env(Env::posix());
  ThrowingErrors throwing;
  ErrorHandler* errors = &throwing;
  Files files(env, errors);
  ReadOnlyFallback fallback;
  TableSettings settings;
  Table other(files, errors, fallback, settings);
  ASSERT_TRUE(other.use(po.table_name(), false));
  ASSERT_TRUE(other.index_on("name", po.dir / "MAILUSER"));
  ASSERT_TRUE(other.seek("BOB "));
  ASSERT_TRUE(other.lock());

  size_t record_len = 1;
  for (const FieldDesc& f : other.fields()) record_len += size_t(f.width);
  env.size = record_len;
  std::thread changer([&] { other.put("NAME", "ZED"); });
  usleep(100000);  // the record is written, the key not yet
  std::vector<std::string> damage =
      check_table(po.files, po.path("MAILDATA.DBF"), po.path("MAILUSER.NTX"));
  changer.join();
  EXPECT_EQ(damage, std::vector<std::string>{});
  EXPECT_EQ(check_table(po.files, po.path("MAILDATA.DBF"), po.path("MAILUSER.NTX")),
            std::vector<std::string>{});
  EXPECT_TRUE(other.seek("ZED "));
}

}  // namespace
}  // namespace tavimo::testing
