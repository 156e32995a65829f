// pack and reindex need every user out of the program: while sessions keep the table open
// they wait, say who has it open (accounts and process ids on this host), and with --wait
// give up after that many seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

TEST(PackWait, NamesWhoHasTheTableOpenAndGivesUpAfterTheWait) {
  RightsOffice office;
  std::string why;
  if (!office.set_up(&why, {"tvalice", "tvbob"})) GTEST_SKIP() << why;
  auto admin = [&](std::vector<std::string> args) {
    RunOptions o;
    o.args = {"--dir", office.po().dir()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run_plain(TAVIMO_ADMIN_BINARY, o);
  };
  {
    // Two users idle at the main menu.
    VTerm alice(TAVIMO_BINARY, office.options(office.account(0)));
    VTerm bob(TAVIMO_BINARY, office.options(office.account(1)));
    ASSERT_TRUE(at_menu(alice));
    ASSERT_TRUE(at_menu(bob));
    std::vector<std::pair<pid_t, std::string>> holders = {{alice.pid(), "tvalice"},
                                                          {bob.pid(), "tvbob"}};
    std::sort(holders.begin(), holders.end());
    std::string open_in;
    for (const auto& [pid, name] : holders)
      open_in +=
          (open_in.empty() ? "" : ", ") + name + " (pid " + std::to_string(pid) + ", tavimo)";
    const std::string said =
        "tavimo-admin: another user is using the user table (open in " + open_in + ")";
    for (const char* command : {"pack", "reindex"}) {
      SCOPED_TRACE(command);
      PlainRun r = admin({"--wait", "1", command});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, said + "; waiting (Ctrl-C to stop)\n" + said + "; gave up after 1 second\n");
      EXPECT_EQ(r.out, "");
    }
    PlainRun now = admin({"--no-wait", "pack"});
    EXPECT_EQ(now.status, 1);
    EXPECT_EQ(now.err, said + "\n");
    alice.send("q");
    EXPECT_EQ(alice.wait_exit(), 0);
    bob.send("q");
    EXPECT_EQ(bob.wait_exit(), 0);
  }
  PlainRun r = admin({"--wait", "5", "pack"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "packed the table\n");
  EXPECT_EQ(admin({"--wait", "soon", "pack"}).status, 2);
}

}  // namespace
}  // namespace tavimo::test
