// Two administrators write the same names at once for a while (one importing, one adding,
// renaming and removing): every name ends up in at most one live record, and the table
// stays sound.
#include <time.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "stress/stress_support.hh"
#include "unit/admin_support.hh"

namespace tavimo::stress {
namespace {

std::string pool_name(int i) {
  return "P" + std::to_string(100 + i);
}

TEST(Stress, ImportAndAddOnTheSameNamesKeepOneRecordEach) {
  TempDir dir;
  const std::string po = dir / "po";
  ASSERT_EQ(admin(dir, {"init", po}).status, 0);
  const int pool = 40;
  const int seconds = scale(6, 120);
  const time_t until = ::time(nullptr) + seconds;
  auto tool = [&](const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> all = {"--dir", po};
    all.insert(all.end(), args.begin(), args.end());
    return admin_wait(dir, admin_start(dir, all, "", tag));
  };
  pid_t importer = spawn([&] {
    std::mt19937 rng(1);
    int runs = 0;
    while (::time(nullptr) < until) {
      std::string csv = "NAME,FULLNAME\n";
      for (int i = 0; i < 8; ++i) csv += pool_name(int(rng() % pool)) + ",imported\n";
      std::string file = dir / "batch.csv";
      write_file(file, csv);
      Result r = tool({"import", file}, "i");
      // Refused for a name in use (or twice in the batch), never anything else.
      if (r.status != 0 && r.err.find("exists already") == std::string::npos &&
          r.err.find("already on line") == std::string::npos)
        return 2;
      ++runs;
    }
    return runs > 0 ? 0 : 3;
  });
  pid_t adder = spawn([&] {
    std::mt19937 rng(2);
    while (::time(nullptr) < until) {
      std::string a = pool_name(int(rng() % pool)), b = pool_name(int(rng() % pool));
      Result r;
      switch (rng() % 4) {
        case 0:
        case 1:
          r = tool({"add", a}, "a");
          break;
        case 2:
          r = tool({"modify", a, "--name", b}, "a");
          break;
        default:
          r = tool({"remove", a}, "a");
          break;
      }
      if (r.status != 0 && r.status != 1) return 2;
    }
    return 0;
  });
  EXPECT_EQ(wait_child(importer), 0);
  EXPECT_EQ(wait_child(adder), 0);
  Result exported = admin(dir, {"--dir", po, "export"});
  ASSERT_EQ(exported.status, 0);
  std::map<std::string, int> seen;
  size_t at = exported.out.find('\n');
  while (at != std::string::npos && at + 1 < exported.out.size()) {
    size_t end = exported.out.find('\n', at + 1);
    std::string line = exported.out.substr(at + 1, end - at - 1);
    ++seen[line.substr(0, line.find(','))];
    at = end;
  }
  EXPECT_FALSE(seen.empty());
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  Result check = admin(dir, {"--dir", po, "check"});
  EXPECT_EQ(check.status, 0) << check.err;
}

}  // namespace
}  // namespace tavimo::stress
