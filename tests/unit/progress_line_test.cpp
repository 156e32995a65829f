// The progress line of tavimo-admin: drawn only on a terminal, overwritten in place, redrawn
// at most every 100 ms however many steps are told, and gone at the end.
#include "runtime/term/progress_line.hh"

#include <gtest/gtest.h>

#include <string>

#include "runtime/os/env.hh"

namespace tavimo {
namespace {

// A terminal (or not) on descriptor 2 whose output is kept, and a clock the test moves.
class TermEnv : public EnvWrapper {
 public:
  explicit TermEnv(bool terminal) : EnvWrapper(Env::posix()), terminal_(terminal) {}
  bool is_terminal(int fd) override { return fd == 2 && terminal_; }
  bool write(int fd, const void* b, size_t n) override {
    if (fd != 2) return EnvWrapper::write(fd, b, n);
    out.append(static_cast<const char*>(b), n);
    ++writes;
    return true;
  }
  int64_t epoch_ns() override { return clock_ns; }
  int terminal_columns(int fd) override { return fd == 2 && terminal_ ? columns : 0; }

  std::string out;
  int writes = 0;
  int64_t clock_ns = 1'000'000'000;
  int columns = 80;

 private:
  bool terminal_;
};

TEST(ProgressLine, WithoutATerminalNothingIsWritten) {
  TermEnv env(false);
  ProgressLine p(env);
  p.begin("checking the rows", 1000);
  for (uint64_t i = 0; i < 1000; ++i) p.at(i);
  env.clock_ns += 1'000'000'000;
  p.at(999);
  p.clear();
  p.end();
  EXPECT_EQ(env.out, "");
}

TEST(ProgressLine, OneLineRedrawnAtMostEveryTenthOfASecondAndClearedAtTheEnd) {
  TermEnv env(true);
  ProgressLine p(env);
  p.begin("making the mail directories", 200000);
  EXPECT_EQ(env.out, "\rtavimo-admin: making the mail directories: 0 of 200000 (0%)");
  // However many steps, no redraw while the clock stands.
  for (uint64_t i = 0; i < 100000; ++i) p.at(i);
  EXPECT_EQ(env.writes, 1);
  env.clock_ns += 99'000'000;
  for (uint64_t i = 100000; i < 100100; ++i) p.at(i);
  EXPECT_EQ(env.writes, 1);
  env.clock_ns += 1'000'000;
  for (uint64_t i = 100100; i < 100200; ++i) p.at(i);
  EXPECT_EQ(env.writes, 2);
  EXPECT_NE(env.out.find("\rtavimo-admin: making the mail directories: 1001"), std::string::npos)
      << env.out;
  // A shorter line covers the longer one before it.
  env.out.clear();
  p.begin("packing", 0);
  const std::string longest = "tavimo-admin: making the mail directories: 100160 of 200000 (50%)";
  EXPECT_EQ(env.out, "\rtavimo-admin: packing" + std::string(longest.size() - 21, ' '));
  // Other output first takes the line away; the next step shows it again.
  env.out.clear();
  p.clear();
  EXPECT_EQ(env.out, "\r" + std::string(longest.size(), ' ') + "\r");
  env.out.clear();
  for (uint64_t i = 0; i <= 64; ++i) p.at(i);
  EXPECT_EQ(env.out, "\rtavimo-admin: packing: 64");
  // The end leaves the cursor at the start of an empty line; no line is ever ended.
  env.out.clear();
  p.end();
  EXPECT_EQ(env.out, "\r" + std::string(25, ' ') + "\r");
  env.out.clear();
  p.at(100000);
  p.end();
  EXPECT_EQ(env.out, "");
}

TEST(ProgressLine, ANarrowTerminalGetsALineThatNeverWraps) {
  TermEnv env(true);
  env.columns = 30;
  ProgressLine p(env);
  p.begin("making the mail directories", 200000);
  EXPECT_EQ(env.out, "\rtavimo-admin: making the mail");
  env.out.clear();
  p.end();
  EXPECT_EQ(env.out, "\r" + std::string(29, ' ') + "\r");
}

}  // namespace
}  // namespace tavimo
