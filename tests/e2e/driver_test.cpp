// The terminal driver itself, on plain programs: what the tests of the product rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "driver/vterm_driver.hh"

namespace tavimo::test {
namespace {

TEST(Driver, ReadsTextColoursAndCursor) {
  RunOptions o;
  o.args = {"-c", "printf '\\033[2J\\033[3;5H\\033[32;41mhello\\033[0m'; read x; echo got:$x"};
  VTerm t("/bin/sh", o);
  ASSERT_TRUE(shows(t, "hello", 2));
  EXPECT_EQ(t.row(2).substr(4, 5), "hello");
  EXPECT_EQ(t.color(2, 4).fg, 2);
  EXPECT_EQ(t.color(2, 4).bg, 1);
  EXPECT_EQ(t.cursor_col(), 9);
  t.send("abc");
  t.key("Enter");
  EXPECT_TRUE(shows(t, "got:abc"));
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Driver, RunsAsAnotherAccountAndReportsExitStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change account";
  RunOptions o;
  o.args = {"-c", "id -u; exit 3"};
  o.uid = 65534;
  o.gid = 65534;
  VTerm t("/bin/sh", o);
  EXPECT_TRUE(shows(t, "65534"));
  EXPECT_EQ(t.wait_exit(), 3);
}

}  // namespace
}  // namespace tavimo::test
