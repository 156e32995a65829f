// Inputs that once broke a reader, kept and replayed by every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/targets.hh"

namespace tavimo::fuzz {
namespace {

// Nothing is compared: an input passes when fn returns normally. The folder must exist, because
// directory_iterator throws otherwise. Names starting with a dot are skipped, and fn may use its
// view only during the call, as the string behind it is a temporary.
void replay(const char* target, void (*fn)(std::string_view)) {
  std::filesystem::path dir =
      std::filesystem::path(TAVIMO_SOURCE_DIR) / "tests/fuzz/regressions" / target;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Names the input file in any failure reported while fn runs.
    SCOPED_TRACE(e.path().string());
    fn(ss.str());
    ++n;
  }
  ::testing::Test::RecordProperty("inputs", n);
}

TEST(FuzzRegressions, Dbf) {
  replay("dbf", &dbf);
}
TEST(FuzzRegressions, Ntx) {
  replay("ntx", &ntx);
}
TEST(FuzzRegressions, Memfile) {
  replay("memfile", &memfile);
}
TEST(FuzzRegressions, Expr) {
  replay("expr", &expr);
}
TEST(FuzzRegressions, Text) {
  replay("text", &text);
}
TEST(FuzzRegressions, Mime) {
  replay("mime", &mime);
}
TEST(FuzzRegressions, Mbox) {
  replay("mbox", &mbox);
}

}  // namespace
}  // namespace tavimo::fuzz
