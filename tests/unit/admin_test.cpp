// tavimo-admin, run as the administrator runs it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "admin_support.hh"
#include "directory/postoffice.hh"
#include "files_test_util.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_workspace.hh"
#include "runtime/text/text.hh"

namespace tavimo {
namespace {

// On its own it is also what export gives for an empty table.
const char kHeader[] = "NAME,MAILDIR,COMMAND,FULLNAME,LOCATION,PHONE,GROUPS\n";

// SetUp() makes the post office that run() then works on. Its ASSERT ends the test before the body
// when init fails, so later failures concern the command under test.
class AdminTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string po = dir / "po";
  // Built from po, which is built from dir, so the three have to stay declared in this order.
  std::string PO = upper(po);  // as the table stores it
  Result run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--dir", po});
    return admin(dir, args, input);
  }
  void SetUp() override { ASSERT_EQ(admin(dir, {"init", po}).status, 0); }
};

TEST_F(AdminTest, InitMakesAnEmptyPostOfficeAndNeverOverwrites) {
  EXPECT_TRUE(testing::exists(po + "/MAILDATA.DBF"));
  EXPECT_TRUE(testing::exists(po + "/MAILUSER.NTX"));
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  // Taken with ALICE in the table, so an init that emptied it would show as a difference.
  std::string before = read_file(po + "/MAILDATA.DBF");
  Result again = admin(dir, {"init", po});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(lines(again.err), 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(po + "/MAILDATA.DBF"), before);
  Result list = run({"list"});
  EXPECT_NE(list.out.find("ALICE"), std::string::npos);
  // The global option names the folder as well.
  EXPECT_EQ(admin(dir, {"--dir", dir / "other", "init"}).status, 0);
  EXPECT_TRUE(testing::exists(dir / "other/MAILDATA.DBF"));
}

TEST_F(AdminTest, AddStoresTheProgramsFormAndMakesTheMailDirectory) {
  Result r = run({"add", "alice", "--maildir", po + "/mail/alice", "--command", "echo [chr(7)]",
                  "--fullname", "Alice Smith", "--location", "Room 4", "--phone", "123", "--groups",
                  "ab"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"add", "bob", "--dir=" + po + "/mail/bob", "--groups=B"}).status, 0);
  {
    OpenTable t(po);
    ASSERT_TRUE(t.table.seek("ALICE "));
    EXPECT_EQ(t.table.get("NAME"), "ALICE           ");
    std::string stored = PO + "/MAIL/ALICE";
    // MAILDIR is 40 characters wide and add refuses a longer path. "/po/mail/alice" takes 14 of
    // them, which leaves 26 for the temporary folder's own path.
    stored.resize(40, ' ');
    EXPECT_EQ(t.table.get("MAILDIR"), stored);
    // PHONE is filled with blanks on the left, the other fields compared here on the right.
    EXPECT_EQ(t.table.get("PHONE"), "     123");
    EXPECT_EQ(t.table.get("GROUPS"), "AB      ");
    EXPECT_EQ(t.table.get("COMMAND").substr(0, 13), "echo [chr(7)]");
  }
  struct stat st;
  ASSERT_EQ(::stat((po + "/mail/alice").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The owner may do everything; everyone else may enter the folder and create files but not list
  // it, and the sticky bit keeps them from removing files that are not theirs. Under a umask of
  // 022 a plain mkdir would give 01711, so the mode must not depend on the umask.
  EXPECT_EQ(st.st_mode & 07777, 01733u);
  // The command keeps its small letters, while names, paths and groups come back in capitals and
  // the phone number without its blanks.
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ALICE," + PO +
                                     "/MAIL/ALICE,echo [chr(7)],Alice Smith,Room 4,123,AB\n"
                                     "BOB," +
                                     PO + "/MAIL/BOB,,,,,B\n");
  Result list = run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_LT(list.out.find("ALICE"), list.out.find("BOB"));
}

TEST_F(AdminTest, AddRefusesBadInputWithOneLine) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"add", "Alice"}, "exists already"},
      {{"add", "a"}, "at least two"},
      {{"add", "bo b"}, "blanks"},
      {{"add", "bob", "--groups", "A1"}, "A to Z"},
      {{"add", "bob", "--fullname", std::string(25, 'f')}, "longer than 24"},
      {{"add", "bob", "--maildir", std::string(41, 'd')}, "longer than 40"},
      {{"add", "bob", "--phone", "123456789"}, "longer than 8"},
      {{"add", "averyveryverylongname"}, "longer than 16"},
  };
  // The field lengths are one above the limit: 25, 41 and 9. Forty-one d's are a relative path
  // too, so the length has to be complained of first. The status is 1 for all of them; only the
  // text in `says` ties a refusal to its rule.
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ALICE,,,,,,\n");
  // A command line that cannot be understood gives 2, a value that is refused gives 1.
  EXPECT_EQ(run({"add"}).status, 2);
  EXPECT_EQ(run({"frobnicate"}).status, 2);
  EXPECT_EQ(run({"add", "bob", "--shoesize", "9"}).status, 2);
  Result none = admin(dir, {"--dir", dir / "nowhere", "list"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no post office"), std::string::npos) << none.err;
}

TEST_F(AdminTest, ImportChecksEveryRowBeforeChangingAnything) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  std::string before = run({"export"}).out;
  struct Case {
    std::string csv;
    const char* says;
  } cases[] = {
      {std::string(kHeader) + "CAROL," + PO + "/MAIL/CAROL,,,,,A\nDAVE," + PO +
           "/MAIL/DAVE,,,,,A1\n",
       "line 3"},
      {std::string(kHeader) + "CAROL," + PO + "/MAIL/CAROL,,,,,A\nDAVE,MAIL/DAVE,,,,,A\n",
       "line 3: MAILDIR MAIL/DAVE is relative"},
      {std::string(kHeader) + "CAROL,,,,,,\ncarol,,,,,,\n", "line 2"},
      {std::string(kHeader) + "CAROL,,,,,,\nDAVE,,,,,,\ncarol,,,,,,\n",
       "line 4: the user CAROL is already on line 2"},
      {std::string(kHeader) + "CAROL,,,,,,\nALICE,,,,,,\n", "exists already"},
      {std::string(kHeader) + "CAROL,,,,,\n", "fields"},
      {std::string(kHeader) + "\"CAROL,,,,,,\n", "quote"},
      {"NAME,MAILDIR,SHOE\nCAROL,,9\n", "unknown column"},
      {"", "empty"},
      {std::string(kHeader) + "CAROL," + PO + "/MAIL/CAROL,,,,,\nDAVE,Q:\\MAIL\\DAVE,,,,,\n",
       "TAVIMO_DRIVE_Q"},
      {std::string(kHeader) + "CAROL," + PO + "/MAIL/CAROL,,,,,\nDAVE," + po +
           "/MAILDATA.DBF,,,,,\n",
       "not a folder"},
  };
  for (const auto& c : cases) {
    write_file(dir / "in.csv", c.csv);
    Result r = run({"import", dir / "in.csv"});
    EXPECT_EQ(r.status, 1) << c.csv;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(run({"export"}).out, before) << c.csv;
  }
  EXPECT_FALSE(testing::exists(po + "/MAIL")) << "no mail directory made for a refused file";
  EXPECT_EQ(run({"import", dir / "missing.csv"}).status, 1);
}

// Every bad row is named in one run, in the file's order (a repeated name, an existing one
// as any other fault), up to a limit and then counted; still nothing changes.
TEST_F(AdminTest, ImportNamesEveryBadRowInOneRun) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  const std::string before = run({"export"}).out;
  struct Case {
    std::string csv;
    std::string err;
  } cases[] = {
      {std::string(kHeader) +
           "BOB,,,,,,\nCAROL,,,,,,\ncarol,,,,,,\nX,,,,,,\nbob,,,,,,\nALICE,,,,,,\n"
           "DAVE,MAIL/DAVE,,,,,\nCAROL,,,,,,\nERIN,,,,\n",
       "tavimo-admin: line 4: the user CAROL is already on line 3\n"
       "tavimo-admin: line 5: NAME must have at least two characters\n"
       "tavimo-admin: line 6: the user BOB is already on line 2\n"
       "tavimo-admin: line 7: a user ALICE exists already\n"
       "tavimo-admin: line 8: MAILDIR MAIL/DAVE is relative; give the whole path (such as "
       "/srv/mail/mail/dave or F:\\MAIL\\MAIL/DAVE)\n"
       "tavimo-admin: line 9: the user CAROL is already on line 3\n"
       "tavimo-admin: line 10: 5 fields where the header has 7\n"
       "tavimo-admin: 7 bad rows; nothing was imported\n"},
      {std::string(kHeader) + "ALICE,,,,,,\nCAROL,,,,,,\n",
       "tavimo-admin: line 2: a user ALICE exists already\n"},
  };
  for (const auto& c : cases) {
    write_file(dir / "in.csv", c.csv);
    Result r = run({"import", dir / "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(run({"export"}).out, before);
  }
  std::string many = kHeader;
  for (int i = 0; i < 30; ++i) many += "X,,,,,,\n";
  write_file(dir / "in.csv", many);
  Result r = run({"import", dir / "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), 22) << r.err;
  EXPECT_NE(r.err.find("tavimo-admin: line 21: NAME must"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("line 22:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tavimo-admin: and 10 more\ntavimo-admin: 30 bad rows; nothing was "
                       "imported\n"),
            std::string::npos)
      << r.err;
}

TEST_F(AdminTest, ExportAndImportRoundTrip) {
  std::string csv = std::string(kHeader) + "CAROL," + po +
                    "/MAIL/CAROL,\"notify \"\"carol\"\"\",\"Smith, Carol\",Room 1,42,AB\r\n"
                    "dave," +
                    po + "/mail/dave,,,, 7 ,b\r\n";
  Result r = run({"import", "-"}, csv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2"), std::string::npos);
  std::string exported = run({"export"}).out;
  // Export brings the rows to one form: LF endings, names and paths in capitals, the blanks around
  // the 7 gone, and quotes kept where a field holds a comma or a quote.
  EXPECT_EQ(exported, std::string(kHeader) + "CAROL," + PO +
                          "/MAIL/CAROL,\"notify \"\"carol\"\"\",\"Smith, Carol\",Room 1,42,AB\n"
                          "DAVE," +
                          PO + "/MAIL/DAVE,,,,7,B\n");
  EXPECT_TRUE(testing::exists(po + "/MAIL/CAROL"));
  EXPECT_TRUE(testing::exists(po + "/MAIL/dave"));  // the folder made for CAROL
  // Columns in another order are fine.
  ASSERT_EQ(admin(dir, {"init", dir / "copy"}).status, 0);
  write_file(dir / "e.csv", exported);
  ASSERT_EQ(admin(dir, {"--dir", dir / "copy", "import", dir / "e.csv"}).status, 0);
  EXPECT_EQ(admin(dir, {"--dir", dir / "copy", "export"}).out, exported);
  // Fields are matched by the names in the header, and columns left out stay blank: "C,ERIN" comes
  // back as "ERIN,,,,,,C".
  write_file(dir / "o.csv", "GROUPS,NAME\nC,ERIN\n");
  ASSERT_EQ(admin(dir, {"--dir", dir / "copy", "import", dir / "o.csv"}).status, 0);
  EXPECT_NE(admin(dir, {"--dir", dir / "copy", "export"}).out.find("ERIN,,,,,,C"),
            std::string::npos);
}

TEST_F(AdminTest, CheckReportsDamage) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  ASSERT_EQ(run({"add", "bob"}).status, 0);
  Result ok = run({"check"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ok.err.empty());
  // A record cut off at the end of the table.
  std::string dbf = read_file(po + "/MAILDATA.DBF");
  // The missing 50 bytes take away part of the last record, while the header still counts two.
  write_file(po + "/MAILDATA.DBF", dbf.substr(0, dbf.size() - 50));
  Result bad = run({"check"});
  EXPECT_NE(bad.status, 0);
  EXPECT_GE(lines(bad.err), 1);
  // Put back whole, so that the next damage is the only one.
  write_file(po + "/MAILDATA.DBF", dbf);
  // An index whose pages are garbage.
  std::string ntx = read_file(po + "/MAILUSER.NTX");
  // An NTX file is made of 1024-byte pages, the first of them the header. Keeping that page and
  // the file's size confines the damage to the pages that hold the keys.
  write_file(po + "/MAILUSER.NTX", ntx.substr(0, 1024) + std::string(ntx.size() - 1024, '\xee'));
  bad = run({"check"});
  EXPECT_NE(bad.status, 0);
  EXPECT_GE(lines(bad.err), 1);
  // reindex mends it.
  ASSERT_EQ(run({"reindex"}).status, 0);
  EXPECT_EQ(run({"check"}).status, 0);
  ::unlink((po + "/MAILUSER.NTX").c_str());
  bad = run({"check"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("missing"), std::string::npos);
}

TEST_F(AdminTest, ReindexAndPackWaitForExclusiveUse) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  ASSERT_EQ(run({"add", "bob"}).status, 0);
  {
    // Stays open in this process until the block ends. run() blocks, so a reindex or pack without
    // --no-wait would wait for a table that cannot be closed meanwhile, and the test would hang.
    OpenTable t(po);  // a user running the program
    for (const char* cmd : {"reindex", "pack"}) {
      Result r = run({cmd, "--no-wait"});
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_EQ(lines(r.err), 1) << r.err;
    }
    EXPECT_EQ(run({"--no-wait", "pack"}).status, 1);
    // Adding works alongside.
    EXPECT_EQ(run({"add", "carol"}).status, 0);
    ASSERT_TRUE(t.table.seek("BOB "));
    ASSERT_TRUE(t.table.lock());
    // This only marks BOB as deleted; the record stays in the file for the pack below to drop.
    t.table.delete_record();
    t.table.commit();
    t.table.unlock();
  }
  Result r = run({"pack", "--no-wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ALICE,,,,,,\nCAROL,,,,,,\n");
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(AdminTest, WaitingPackGoesOnOnceTheTableIsFree) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  auto t = std::make_unique<OpenTable>(po);
  Started pid = admin_start(dir, {"--dir", po, "pack"});
  ::sleep(2);
  t.reset();  // the user quits
  Result r = admin_wait(dir, pid);
  EXPECT_EQ(r.status, 0) << r.err;
  // The word proves that pack met the open table and did not merely start after it was closed. The
  // two seconds before reset() give it time for that.
  EXPECT_NE(r.err.find("waiting"), std::string::npos) << r.err;
}

TEST_F(AdminTest, MailDirectoryGoesToTheSystemAccountOfThatName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no account nobody";
  // Copied out, because a later getpwnam() may reuse the record that pw points to.
  uid_t uid = pw->pw_uid;
  ASSERT_EQ(run({"add", "nobody", "--maildir", po + "/mail/nobody"}).status, 0);
  ASSERT_EQ(run({"add", "nosuchaccount", "--maildir", po + "/mail/other"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat((po + "/mail/nobody").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  ASSERT_EQ(::stat((po + "/mail/other").c_str(), &st), 0);
  // With no account of that name the folder stays with root, who runs the tool here, and the add
  // still succeeds.
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(AdminTest, AddRefusesARelativeMailDirectory) {
  for (const char* d : {"mail/carol", "carol", "./carol"}) {
    Result r = run({"add", "carol", "--maildir", d});
    EXPECT_EQ(r.status, 1) << d;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("is relative; give the whole path"), std::string::npos) << r.err;
  }
  // A bare header means that no record was written: the path is refused before the user is stored,
  // not after.
  EXPECT_EQ(run({"export"}).out, kHeader);
  EXPECT_FALSE(testing::exists(po + "/mail"));
  EXPECT_FALSE(testing::exists(po + "/carol"));
}

TEST_F(AdminTest, MailDirectoriesNotGivenToTheirUserAreSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories for other accounts";
  struct Case {
    const char* name;
    std::string maildir;
    bool warned;
  };
  ::mkdir((po + "/held").c_str(), 0700);  // made by root beforehand
  // A folder that exists already is not handed over, even when the account is there.
  const Case cases[] = {
      {"nosuchaccount", po + "/mail/other", true},  // made now, stays root's
      {"nobody", po + "/held", true},               // there already, root's
  };
  for (const Case& c : cases) {
    Result r = run({"add", c.name, "--maildir", c.maildir});
    EXPECT_EQ(r.status, 0) << r.err;
    // A result of 0 from find() means that the output begins with the warning. The user is added
    // all the same, hence the status 0 above.
    EXPECT_EQ(r.err.find("tavimo-admin: warning: the mail directory "), 0u) << r.err;
    EXPECT_NE(r.err.find("belongs to root"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
  }
  EXPECT_NE(run({"add", "zz", "--maildir", po + "/zz"}).err.find("no account named zz"),
            std::string::npos);
  EXPECT_EQ(run({"add", "nodir"}).err, "");  // no mail directory, nothing to say
}

TEST(AdminInit, GroupGivesTheFolderTableAndIndexToTheGroup) {
  TempDir dir;
  // A group this account may give files to: its own, or any group when it is root.
  const struct group* gr = ::geteuid() == 0 ? ::getgrnam("nogroup") : nullptr;
  if (gr == nullptr) gr = ::getgrgid(::getegid());
  ASSERT_NE(gr, nullptr);
  // Name and number are copied because a later group lookup may reuse the record that gr points
  // to.
  const std::string name = gr->gr_name;
  const gid_t gid = gr->gr_gid;
  Result r = admin(dir, {"init", dir / "po", "--group", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "created an empty post office in " + (dir / "po") + " for the group " + name + "\n");
  struct Want {
    std::string path;
    unsigned mode;
  };
  // The 2 in 02775 is the set-group-ID bit: files made in the folder take its group rather than
  // their maker's, which the check on "later" relies on. 0664 lets the members of the group write
  // the table and the index.
  for (const Want& w : {Want{dir / "po", 02775}, Want{dir / "po/MAILDATA.DBF", 0664},
                        Want{dir / "po/MAILUSER.NTX", 0664}}) {
    struct stat st;
    ASSERT_EQ(::stat(w.path.c_str(), &st), 0) << w.path;
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
    EXPECT_EQ(st.st_gid, gid) << w.path;
  }
  // A file made there later keeps the group.
  write_file(dir / "po/later", "x");
  struct stat st;
  ASSERT_EQ(::stat((dir / "po/later").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);

  Result bad = admin(dir, {"init", dir / "other", "--group", "no-such-group-here"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "tavimo-admin: there is no group no-such-group-here; create it first (groupadd "
            "no-such-group-here) and put the maintainers in it (usermod -a -G no-such-group-here "
            "ACCOUNT)\n");
  EXPECT_FALSE(testing::exists(dir / "other"));
  EXPECT_EQ(admin(dir, {"init", dir / "third", "--group"}).status, 2);
}

TEST(AdminInit, AnInitThatFailsOnceTheTableIsWrittenTakesItBack) {
  TempDir dir;
  // The index cannot be written where a folder has its name.
  ASSERT_EQ(::mkdir((dir / "po").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "po/MAILUSER.NTX").c_str(), 0755), 0);
  Result r = admin(dir, {"init", dir / "po"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  // Had the table stayed, the second init below would be refused because it exists already.
  EXPECT_FALSE(testing::exists(dir / "po/MAILDATA.DBF"));
  ASSERT_EQ(::rmdir((dir / "po/MAILUSER.NTX").c_str()), 0);
  EXPECT_EQ(admin(dir, {"init", dir / "po"}).status, 0);
}

TEST(Admin, HelpAndVersion) {
  TempDir dir;
  Result help = admin(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tavimo-admin"), std::string::npos);
  Result version = admin(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tavimo-admin ") + TAVIMO_VERSION + "\n");
  Result none = admin(dir, {});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(lines(none.err), 1);
}

TEST(AdminCsv, ParsesWhatSpreadsheetsWrite) {
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
      {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
      {",\n\n\"\"\n", {{"", ""}, {""}}},
  };
  // The last line counts without a newline, so "1,2" at the end is a row. A lone comma is two
  // empty fields, an empty line is no row, and a pair of quotes alone is a row with one empty
  // field.
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> rows;
    std::vector<int> at;
    std::string error;
    ASSERT_TRUE(parse_csv(c.text, &rows, &at, &error)) << c.text << error;
    EXPECT_EQ(rows, c.rows) << c.text;
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<int> at;
  std::string error;
  ASSERT_TRUE(parse_csv("a\n\"b\nc\"\nd\n", &rows, &at, &error));
  EXPECT_EQ(at, (std::vector<int>{1, 2, 4}));
  EXPECT_FALSE(parse_csv("a\n\"open", &rows, &at, &error));
  EXPECT_EQ(error, "line 2: quote not closed");
  // Text after a closing quote is refused rather than joined to the field.
  EXPECT_FALSE(parse_csv("\"a\"b\n", &rows, &at, &error));
  // One row of six fields. What csv_line() writes has to come back from parse_csv() as a single
  // row, with blanks, quotes and the line break intact.
  for (const auto& fields : std::vector<std::vector<std::string>>{
           {"plain", "with,comma", "with \"quote\"", " padded ", "two\nlines", ""}}) {
    std::vector<std::vector<std::string>> back;
    ASSERT_TRUE(parse_csv(csv_line(fields), &back, &at, &error));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], fields);
  }
}

}  // namespace
}  // namespace tavimo
