// A pack puts a new table and index in place of the old ones. Copies that open the table
// meanwhile (their descriptor may still name the old file when they get the lock) must use
// the new files: every copy that adds a user after opening finds it there after many packs,
// and sees every user that was there before.
#include <algorithm>
#include <atomic>
#include <set>

#include "../unit/files_test_util.hh"
#include "runtime/table/table_check.hh"
#include "stress_support.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;

std::set<std::string> scan(Table& t) {
  std::set<std::string> names;
  for (t.go_top(); !t.eof(); t.skip()) names.insert(t.get("NAME"));
  return names;
}

// A copy slow to take its locks after opening a file, as over a network, so that a pack often
// puts its new table in place between the open and the lock.
class SlowLocks : public EnvWrapper {
 public:
  SlowLocks() : EnvWrapper(Env::posix()) {}
  bool lock(int fd, uint64_t o, uint64_t l, bool x, bool w) override {
    usleep(2000);
    return EnvWrapper::lock(fd, o, l, x, w);
  }
};

TEST(PackBesideReaders, EveryReaderSeesTheUsersAfterEveryPack) {
  TempDir dir;
  const std::string dbf = dir / "MAILDATA.DBF", ntx = dir / "MAILUSER.NTX";
  std::vector<std::string> users;
  for (int i = 0; i < 500; ++i) users.push_back("USER" + std::to_string(i * 37 % 1009));
  std::string error;
  ASSERT_TRUE(make_user_table(dbf, ntx, users, &error)) << error;
  std::set<std::string> expected;
  {
    World w;
    open_shared(w.table, dbf, ntx);
    expected = scan(w.table);
  }
  Shared<std::atomic<bool>> stop;
  Shared<std::atomic<int>> packs;
  pid_t packer = spawn([&] {
    World w;
    while (!*stop) {
      if (!w.table.use(dbf, true)) {
        usleep(300);
        continue;
      }
      w.table.set_index(ntx);
      w.table.pack();
      w.table.close();
      ++*packs;
    }
    return 0;
  });
  std::vector<pid_t> copies;
  const int rounds = scale(40, 400);
  for (int c = 0; c < 3; ++c) {
    copies.push_back(spawn([&, c] {
      SlowLocks slow;
      World w(slow);
      for (int i = 0; i < rounds; ++i) {
        open_shared(w.table, dbf, ntx);
        std::set<std::string> seen = scan(w.table);
        if (!std::includes(seen.begin(), seen.end(), expected.begin(), expected.end())) return 2;
        std::string name = "C" + std::to_string(c) + "N" + std::to_string(i);
        if (!w.table.append_image(w.table.record_image({{"NAME", name}}))) return 3;
        w.table.commit();
        w.table.close();
        usleep(500);  // room for the packer
      }
      return 0;
    }));
  }
  for (pid_t p : copies) EXPECT_EQ(wait_child(p), 0) << "a copy saw too few users or could not add";
  *stop = true;
  EXPECT_EQ(wait_child(packer), 0);
  EXPECT_GT(*packs, 0);
  World w;
  EXPECT_EQ(check_table(w.files, dbf, ntx), std::vector<std::string>{});
  ASSERT_TRUE(w.table.use(dbf, false));
  ASSERT_TRUE(w.table.set_index(ntx));
  std::set<std::string> now = scan(w.table);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < rounds; ++i) {
      std::string name = "C" + std::to_string(c) + "N" + std::to_string(i);
      name.resize(16, ' ');
      EXPECT_TRUE(now.count(name)) << name << " lost";
    }
  std::printf("%d packs beside the readers\n", packs->load());
}

}  // namespace
}  // namespace tavimo::stress
