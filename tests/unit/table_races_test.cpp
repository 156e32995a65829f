// Races between copies of the program on one table, made to happen at a chosen moment by an
// Env that lets the other copy act in the middle of a call.
#include <gtest/gtest.h>
#include "runtime/table_workspace.hh"

#include <functional>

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

}  // namespace
}  // namespace tavimo::testing
