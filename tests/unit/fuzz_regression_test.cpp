// Inputs that once broke a reader, kept and replayed by every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/targets.hh"

namespace tavimo::fuzz {
namespace {

void replay(const char* target, void (*fn)(std::string_view)) {
  std::filesystem::path dir =
      std::filesystem::path(TAVIMO_SOURCE_DIR) / "tests/fuzz/regressions" / target;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    SCOPED_TRACE(e.path().string());
    fn(ss.str());
    ++n;
  }
  ::testing::Test::RecordProperty("inputs", n);
}

// One test per target of targets.hh.
struct Target {
  const char* name;
  void (*fn)(std::string_view);
  friend void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
};
#define TAVIMO_FUZZ_ENTRY(name) Target{#name, &name},
const Target kTargets[] = {TAVIMO_FUZZ_TARGETS(TAVIMO_FUZZ_ENTRY)};
#undef TAVIMO_FUZZ_ENTRY

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, Replay) {
  replay(GetParam().name, GetParam().fn);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavimo::fuzz
