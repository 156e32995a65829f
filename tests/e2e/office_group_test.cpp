// A post office maintained by a group, set up as the guide says: root runs init --group and
// adds the users; the members of the group then maintain the table (add, modify, remove,
// import, pack, reindex, the program's own screens) while everybody else only reads it, and
// tavimo-admin check finds nothing to mend in what init made.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

constexpr const char* kGroup = "tvmaint";

class OfficeGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    for (const char* n : {"tvalice", "tvbob", "tvcarol"}) {
      TestAccount a;
      if (!test_account(n, &a, &why)) GTEST_SKIP() << why;
      accounts.push_back(a);
    }
    if (!test_group(kGroup, {"tvalice", "tvbob"}, &gid, &why)) GTEST_SKIP() << why;
    alice().groups = {gid};
    bob().groups = {gid};
    office = po.path("o");  // short: MAILDIR holds 40 characters
  }

  TestAccount& alice() { return accounts[0]; }
  TestAccount& bob() { return accounts[1]; }
  TestAccount& carol() { return accounts[2]; }

  // tavimo-admin on the office, as `who` (nullptr: root).
  PlainRun admin(const TestAccount* who, std::vector<std::string> args,
                 const std::string& input = "") {
    RunOptions o;
    o.args = {"--dir", office, "--no-wait"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = po.dir();
    o.input = input;
    if (who != nullptr) {
      o.uid = who->uid;
      o.gid = who->gid;
      o.groups = who->groups;
    }
    return run_plain(TAVIMO_ADMIN_BINARY, o);
  }

  // Root sets the office up: init --group, then each account as a user with its mail
  // directory given to it.
  void set_up_office() {
    PlainRun init = admin(nullptr, {"init", "--group", kGroup});
    ASSERT_EQ(init.status, 0) << init.err;
    for (const TestAccount& a : accounts) {
      PlainRun add = admin(
          nullptr, {"add", a.mailid(), "--maildir", office + "/m/" + a.name, "--owner", a.name});
      ASSERT_EQ(add.status, 0) << add.err;
    }
  }

  ::testing::AssertionResult checks_clean() {
    PlainRun c = admin(nullptr, {"check"});
    // Users added here without a mail directory are listed, and no fault.
    std::string out;
    for (size_t from = 0, end; from < c.out.size(); from = end + 1) {
      end = std::min(c.out.find('\n', from), c.out.size());
      const std::string line = c.out.substr(from, end - from);
      if (line.find(" has no mail directory: ") == std::string::npos) out += line + "\n";
    }
    if (c.status != 0 || out != "table and index are sound\nno risky rights found\n")
      return ::testing::AssertionFailure() << "check: " << c.status << "\n" << c.out << c.err;
    return ::testing::AssertionSuccess();
  }

  PostOffice po;
  std::vector<TestAccount> accounts;
  int gid = -1;
  std::string office;
};

TEST_F(OfficeGroupTest, WhatInitMakesPassesCheck) {
  set_up_office();
  EXPECT_TRUE(checks_clean());
  struct stat st;
  ASSERT_EQ(::stat(office.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  EXPECT_EQ(static_cast<int>(st.st_gid), gid);
}

TEST_F(OfficeGroupTest, MembersMaintainTheTableAndOthersOnlyRead) {
  set_up_office();
  const std::string csv = po.path("new.csv");
  PostOffice::write_file(csv, "NAME,FULLNAME\nERIN,Erin\nFRANK,Frank\n");
  ::chmod(csv.c_str(), 0644);
  // Each member in turn, so that each replaces files the other wrote last.
  struct Step {
    TestAccount* who;
    std::vector<std::string> args;
  };
  const std::vector<Step> steps = {
      {&alice(), {"add", "dora", "--phone", "12"}},
      {&bob(), {"modify", "dora", "--phone", "34"}},
      {&alice(), {"pack"}},
      {&bob(), {"pack"}},
      {&alice(), {"reindex"}},
      {&bob(), {"import", csv}},
      {&alice(), {"remove", "frank"}},
      {&bob(), {"pack"}},
      {&alice(), {"modify", "erin", "--phone", "56"}},
  };
  for (const Step& s : steps) {
    PlainRun r = admin(s.who, s.args);
    EXPECT_EQ(r.status, 0) << s.who->name << " " << s.args[0] << ": " << r.err;
  }
  PlainRun list = admin(&carol(), {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("DORA"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("ERIN"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("FRANK"), std::string::npos) << list.out;
  // Somebody outside the group changes nothing, and is told so at once.
  const std::string before = PostOffice::read_file(office + "/MAILDATA.DBF");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"add", "eve"},
                                             {"modify", "dora", "--phone", "9"},
                                             {"remove", "dora"},
                                             {"pack"},
                                             {"reindex"},
                                             {"import", csv}}) {
    PlainRun r = admin(&carol(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("may not write"), std::string::npos) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(PostOffice::read_file(office + "/MAILDATA.DBF"), before);
  EXPECT_TRUE(checks_clean());
  // Table and index still belong to the group, writable by it.
  for (const char* f : {"/MAILDATA.DBF", "/MAILUSER.NTX"}) {
    struct stat st;
    ASSERT_EQ(::stat((office + f).c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_gid), gid) << f;
    EXPECT_EQ(st.st_mode & 0060, 0060u) << f;
  }
}

TEST_F(OfficeGroupTest, MembersGetAReadWriteSessionOthersAReadOnlyOne) {
  set_up_office();
  struct Case {
    TestAccount* who;
    const char* banner;
  };
  for (const Case& c : {Case{&alice(), "RW"}, Case{&carol(), "RO"}}) {
    const std::string home = po.path("home-" + c.who->name);
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(c.who->uid), static_cast<gid_t>(c.who->gid)),
              0);
    RunOptions o = po.options(c.who->mailid());
    o.cwd = home;
    o.env["HOME"] = home;
    o.env["TAVIMO_OFFICE"] = office;
    o.uid = c.who->uid;
    o.gid = c.who->gid;
    o.groups = c.who->groups;
    VTerm t(TAVIMO_BINARY, o);
    ASSERT_TRUE(shows(t, kMenuQuit, 21, 10000)) << c.who->name;
    EXPECT_EQ(cells(t, 0, 78, 2), c.banner) << c.who->name;
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
}

TEST_F(OfficeGroupTest, CheckFlagsAFolderThatAnotherGroupOrOneNotKeepingTheTableMayWrite) {
  set_up_office();
  const int other = carol().gid;  // a group that does not maintain the table
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::string table = office + "/MAILDATA.DBF";
  const std::vector<Case> cases = {
      {"the table not writable by the group", [&] { ::chmod(table.c_str(), 0644); }},
      {"the folder given to another group",
       [&] { ASSERT_EQ(::chown(office.c_str(), static_cast<uid_t>(-1), other), 0); }},
  };
  for (const Case& c : cases) {
    c.change();
    PlainRun r = admin(nullptr, {"check"});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(office + ": writable by its group and not sticky"), std::string::npos)
        << c.what << "\n"
        << r.out;
    // Back as init made it.
    ::chmod(table.c_str(), 0664);
    ASSERT_EQ(::chown(office.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)), 0);
    ::chmod(office.c_str(), 02775);
    EXPECT_TRUE(checks_clean()) << c.what;
  }
}

TEST_F(OfficeGroupTest, AFailingInitLeavesNothingBehind) {
  // carol may write the folder but is not in the group; a group that does not exist.
  ASSERT_EQ(::chown(po.dir().c_str(), static_cast<uid_t>(carol().uid), static_cast<gid_t>(-1)), 0);
  struct Case {
    const TestAccount* who;
    std::string group, says;
  };
  const std::vector<Case> cases = {
      {&carol(), kGroup, "only root or a member of tvmaint"},
      {nullptr, "tvnosuchgroup", "there is no group tvnosuchgroup"},
      {&carol(), "tvnosuchgroup", "there is no group tvnosuchgroup"},
      {nullptr, "tvrootonly",
       "the group tvrootonly has no member but root, so nobody else could maintain the user "
       "directory; put the maintainers in it first (usermod -a -G tvrootonly ACCOUNT)"},
  };
  int rootonly = -1;
  std::string why;
  ASSERT_TRUE(test_group("tvrootonly", {"root"}, &rootonly, &why)) << why;
  for (const Case& c : cases) {
    PlainRun r = admin(c.who, {"init", "--group", c.group});
    EXPECT_EQ(r.status, 1) << c.group;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(office)) << c.group;
  }
  // A member who may write the folder but not give it away: found only once the table is
  // written, which is taken back then.
  std::filesystem::create_directory(office);
  ::chmod(office.c_str(), 0777);
  PlainRun r = admin(&alice(), {"init", "--group", kGroup});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot give " + office + " to the group tvmaint"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(office));
  // Nothing in the way of the init that follows.
  PlainRun ok = admin(nullptr, {"init", "--group", kGroup});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
}  // namespace tavimo::test
