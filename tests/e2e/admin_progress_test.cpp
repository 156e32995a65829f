// tavimo-admin's long work on a big office shows how far it has come: one line on standard
// error, overwritten in place, when that is a terminal, gone when the work is done; nothing at
// all when it is not a terminal.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

constexpr int kUsers = 300;

class AdminProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // The mail directories go to an account, so that no row draws a warning.
    if (!test_account("tvalice", &owner, &why)) GTEST_SKIP() << why;
    office = po.path("o");
    ASSERT_EQ(run_plain(TAVIMO_ADMIN_BINARY, options({"init", office})).status, 0);
  }

  RunOptions options(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = po.dir();
    return o;
  }
  std::vector<std::string> on_office(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dir", office});
    return args;
  }

  // A CSV file of kUsers users whose names begin with `prefix`, each with a mail directory.
  std::string users(const std::string& prefix) {
    std::ostringstream csv;
    csv << "NAME,MAILDIR,OWNER\n";
    for (int i = 0; i < kUsers; ++i)
      csv << prefix << i << "," << office << "/m/" << prefix << i << ",tvalice\n";
    std::string path = po.path(prefix + ".csv");
    PostOffice::write_file(path, csv.str());
    return path;
  }

  PostOffice po;
  TestAccount owner;
  std::string office;
};

// The screen's rows without trailing blanks, the empty ones at the end left out.
std::string shown(VTerm& t) {
  std::istringstream in(t.screen());
  std::string line, out, blank;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find_last_not_of(' ') + 1);
    if (line.empty()) {
      blank += "\n";
      continue;
    }
    out += blank + line + "\n";
    blank.clear();
  }
  return out;
}

TEST_F(AdminProgressTest, OnATerminalOneLineThatGoesAwayWithoutOneNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string stage;  // what the progress line says first
    std::string result;
  };
  const std::string n = std::to_string(kUsers);
  const std::vector<Case> cases = {
      {{"import", users("tty")},
       "making the mail directories: 0 of " + n,
       "imported " + n + " users\n"},
      {{"check"},
       "checking the mail directories: 0 of " + n,
       "table and index are sound\nno risky rights found\n"},
      {{"reindex"}, "rebuilding the index of " + n + " users", "rebuilt the index\n"},
      {{"pack"}, "packing the table of " + n + " users", "packed the table\n"},
  };
  for (const Case& c : cases) {
    VTerm t(TAVIMO_ADMIN_BINARY, options(on_office(c.args)));
    ASSERT_EQ(t.wait_exit(60000), 0) << c.args[0] << "\n" << t.screen();
    EXPECT_NE(t.transcript().find("\rtavimo-admin: " + c.stage), std::string::npos)
        << c.args[0] << ": " << t.transcript().substr(0, 400);
    // Overwritten in place: no progress ends a line, and none is left on the screen.
    EXPECT_EQ(t.transcript().find("%)\r\n"), std::string::npos) << c.args[0];
    EXPECT_EQ(shown(t), c.result) << c.args[0];
  }
  // Without a terminal, the same work writes only its result.
  const std::vector<Case> plain = {
      {{"import", users("log")}, "", "imported " + n + " users\n"},
      {{"check"}, "", "table and index are sound\nno risky rights found\n"},
      {{"reindex"}, "", "rebuilt the index\n"},
      {{"pack"}, "", "packed the table\n"},
  };
  for (const Case& c : plain) {
    PlainRun r = run_plain(TAVIMO_ADMIN_BINARY, options(on_office(c.args)));
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.out, c.result) << c.args[0];
  }
}

}  // namespace
}  // namespace tavimo::test
