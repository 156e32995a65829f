// Two administrators write the same names at once for a while (one importing, one adding,
// renaming and removing): every name ends up in at most one live record, and the table
// stays sound.
#include <time.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "stress/gluster_office.hh"
#include "stress/stress_support.hh"
#include "unit/admin_support.hh"

namespace tavimo::stress {
namespace {

std::string pool_name(int i) {
  return "P" + std::to_string(100 + i);
}

// `pairs` importers and as many adders, writer k at place.join(k); the tool's own files stay
// in `dir`.
void import_and_add(const TempDir& dir, const Place& place, int pairs, int seconds) {
  const std::string po = place / "po";
  ASSERT_EQ(admin(dir, {"init", po}).status, 0);
  const int pool = 40;
  const time_t until = ::time(nullptr) + seconds;
  auto tool = [&](const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> all = {"--dir", po};
    all.insert(all.end(), args.begin(), args.end());
    return admin_wait(dir, admin_start(dir, all, "", tag));
  };
  auto importer = [&](int k) {
    if (!place.join(k)) return 5;
    const std::string tag = "i" + std::to_string(k);
    std::mt19937 rng(unsigned(1 + k));
    int runs = 0;
    while (::time(nullptr) < until) {
      std::string csv = "NAME,FULLNAME\n";
      for (int i = 0; i < 8; ++i) csv += pool_name(int(rng() % pool)) + ",imported\n";
      std::string file = dir / ("batch" + tag + ".csv");
      write_file(file, csv);
      Result r = tool({"import", file}, tag);
      // Refused for a name in use (or twice in the batch), never anything else.
      if (r.status != 0 && r.err.find("exists already") == std::string::npos &&
          r.err.find("already on line") == std::string::npos)
        return 2;
      ++runs;
    }
    return runs > 0 ? 0 : 3;
  };
  auto adder = [&](int k) {
    if (!place.join(k)) return 5;
    const std::string tag = "a" + std::to_string(k);
    std::mt19937 rng(unsigned(100 + k));
    while (::time(nullptr) < until) {
      std::string a = pool_name(int(rng() % pool)), b = pool_name(int(rng() % pool));
      Result r;
      switch (rng() % 4) {
        case 0:
        case 1:
          r = tool({"add", a}, tag);
          break;
        case 2:
          r = tool({"modify", a, "--name", b}, tag);
          break;
        default:
          r = tool({"remove", a}, tag);
          break;
      }
      if (r.status != 0 && r.status != 1) return 2;
    }
    return 0;
  };
  std::vector<pid_t> pids;
  for (int k = 0; k < 2 * pairs; k += 2) {
    pids.push_back(spawn([&, k] { return importer(k); }));
    pids.push_back(spawn([&, k] { return adder(k + 1); }));
  }
  for (pid_t p : pids) EXPECT_EQ(wait_child(p), 0);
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
  // On the share, the check names the file server and what it needs.
  if (place.enter) {
    EXPECT_NE(check.out.find("file system: GlusterFS"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("performance.X off"), std::string::npos) << check.out;
  }
}

TEST(Stress, ImportAndAddOnTheSameNamesKeepOneRecordEach) {
  TempDir dir;
  import_and_add(dir, Place{dir.path(), {}}, 1, scale(6, 120));
}

// Four administrators, two on each workstation.
TEST(Gluster, ImportAndAddOnTheSameNamesKeepOneRecordEach) {
  GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) GTEST_SKIP() << why;
  TempDir dir;
  import_and_add(dir, place_on(share), 2, scale(10, 120));
}

}  // namespace
}  // namespace tavimo::stress
