// tavimo-admin keeps the user table whole: one record per name whoever writes, imports that
// are all or nothing, tables it may only read, spreadsheet files, code page 437.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "admin_support.hh"
#include "runtime/table/dbf.hh"
#include "runtime/text/text.hh"

namespace tavimo {
namespace {

// A record with only a name exports as "ALICE,,,,,,", one value and six commas. Expected exports
// are compared byte for byte, so a new or moved column changes them.
const char kHeader[] = "NAME,MAILDIR,COMMAND,FULLNAME,LOCATION,PHONE,GROUPS\n";

// A folder that cannot be opened counts as 0, which lets the killed-import test poll the mail
// folder before the import has made it.
int entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  ::closedir(d);
  return n;
}

// NAME -> how many records hold it, from the export.
std::map<std::string, int> names_in(const std::string& csv) {
  // `at` stays on the newline before the next row, so starting at the first newline skips the
  // header. Rows end at plain newlines and names at the first comma; quotes are not understood, so
  // no field may hold a line break. A header followed by the rows "A,1" and "A,2" gives A -> 2.
  std::map<std::string, int> out;
  size_t at = csv.find('\n');
  while (at != std::string::npos && at + 1 < csv.size()) {
    size_t end = csv.find('\n', at + 1);
    std::string line = csv.substr(at + 1, end - at - 1);
    ++out[line.substr(0, line.find(','))];
    at = end;
  }
  return out;
}

// Each test gets its own folder with a fresh post office in it. run() blocks until the tool ends;
// start() returns while it still runs, and the caller then has to collect it with admin_wait() or
// admin_wait_for().
class PostOfficeTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string po = dir / "po";
  Result run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--dir", po});
    return admin(dir, args, input);
  }
  Started start(std::vector<std::string> args, const std::string& tag,
                std::optional<RunAs> as = std::nullopt) {
    args.insert(args.begin(), {"--dir", po});
    return admin_start(dir, args, "", tag, as);
  }
  void SetUp() override { ASSERT_EQ(admin(dir, {"init", po}).status, 0); }
  std::string stored(const std::string& name, const std::string& field) {
    OpenTable t(po);
    std::string key = name;
    // A shorter key matches too, as "BOB " does below. Filling up to the 16 characters of NAME
    // makes it the whole name, so ALICE cannot find ALICE2.
    key.resize(16, ' ');
    if (!t.table.seek(key)) return "<none>";
    std::string v = t.table.get(field);
    return v.substr(0, v.find_last_not_of(' ') + 1);
  }
};

TEST_F(PostOfficeTest, CheckNamesUsersWhoShareANameAndFails) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  {
    // What an older tool could leave behind: two live records named BOB.
    OpenTable t(po);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(t.table.append_blank());
      t.table.put("NAME", "BOB");
      t.table.commit();
      t.table.unlock();
    }
  }
  Result r = run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("BOB"), std::string::npos) << r.err;
  // ALICE took record 1, so the two appended past the tool's own check are 2 and 3.
  EXPECT_NE(r.err.find("records 2, 3"), std::string::npos) << r.err;
  // Removing one leaves a sound table.
  {
    OpenTable t(po);
    // The blank after BOB ends the name, so BOBBY would not match. Closing the table at the end of
    // the block releases the lock.
    ASSERT_TRUE(t.table.seek("BOB "));
    ASSERT_TRUE(t.table.lock());
    t.table.delete_record();
    t.table.commit();
  }
  EXPECT_EQ(run({"check"}).status, 0);
}

// What a publish cut off left in a mail directory is named, with where it is.
TEST_F(PostOfficeTest, CheckNamesHiddenLeftoversInMailDirectories) {
  Result added = run({"add", "bob", "--maildir", dir / "bob"});
  ASSERT_EQ(added.status, 0) << added.err;
  Result r = run({"check"});
  EXPECT_EQ(r.out.find("left over"), std::string::npos) << r.out;
  write_file(dir / "bob/.tavimo-a1B2c3", "a whole copy\x1a");
  r = run({"check"});
  EXPECT_NE(r.out.find("left over in the mail directory of BOB: " + dir / "bob/.tavimo-a1B2c3"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("table and index are sound"), std::string::npos) << r.out;
}

// Either order is accepted. If the import gets in first, the adds are all refused and 4000 names
// are there; if an add gets in first, the import meets that name and stores nothing, leaving just
// the names added.
TEST_F(PostOfficeTest, AddRacingAnImportNeverStoresANameTwice) {
  std::string csv = kHeader;
  for (int i = 0; i < 4000; ++i) csv += "U" + std::to_string(10000 + i) + ",,,,,,\n";
  write_file(dir / "in.csv", csv);
  Started import = start({"import", dir / "in.csv"}, "import");
  // Adds of names the file holds, while it runs.
  std::vector<Started> adds;
  for (int i = 0; i < 8; ++i) {
    // Steps of 400 spread the names over the file: U10000, U10400 and so on up to U12800.
    adds.push_back(start({"add", "U" + std::to_string(10000 + i * 400)}, std::to_string(i)));
  }
  Result imported = admin_wait(dir, import);
  int added = 0;
  for (auto& a : adds) added += admin_wait(dir, a).status == 0;
  // Whichever came first, no name is stored twice.
  auto names = names_in(run({"export"}).out);
  for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << name;
  if (imported.status == 0) {
    EXPECT_EQ(added, 0);
    EXPECT_EQ(names.size(), 4000u);
  } else {
    EXPECT_NE(imported.err.find("exists already"), std::string::npos) << imported.err;
    EXPECT_EQ(static_cast<int>(names.size()), added);
  }
  EXPECT_EQ(run({"check"}).status, 0);
}

// FNV-1a of a file's bytes; the table's date of change (bytes 1 to 3) left out.
uint64_t digest(const std::string& path, bool table) {
  std::string b = read_file(path);
  // The date would make the digest depend on the day of the run. Writing zeros over it keeps the
  // length and all other positions.
  if (table && b.size() > 4) b.replace(1, 3, 3, '\0');
  uint64_t h = 0xcbf29ce484222325u;
  // As a plain char, where that is signed, a byte such as 0x90 would be widened with ones and
  // change the upper bits of h too.
  for (unsigned char c : b) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// The digests cover whole files, so a change in row order, padding or index layout shows even
// where the tool can still read its own output. A deliberate change of format needs new values
// here.
TEST_F(PostOfficeTest, ImportAndPackWriteTheBytesTheyAlwaysWrote) {
  // Large enough that both imports rebuild the index in one run; the digests are those of
  // the files the tool wrote before its index build and record filling were made faster.
  std::string a = kHeader, b = kHeader;
  // 10007 is prime, so the 3000 names all differ, yet they come out of order: user0, user7919,
  // user5831.
  for (int i = 0; i < 3000; ++i) {
    a += "user" + std::to_string(i * 7919 % 10007) + ",,,Full Name " + std::to_string(i) +
         ",Room " + std::to_string(i % 37) + "," + std::to_string(i % 9000 + 1000) + ",AB\n";
  }
  for (int i = 0; i < 300; ++i)
    b += "extra" + std::to_string(i * 13 % 1009) + ",,,X " + std::to_string(i) + ",,,\n";
  write_file(dir / "a.csv", a);
  write_file(dir / "b.csv", b);
  ASSERT_EQ(run({"import", dir / "a.csv"}).status, 0);
  ASSERT_EQ(run({"import", dir / "b.csv"}).status, 0);
  const std::string dbf = po + "/MAILDATA.DBF", ntx = po + "/MAILUSER.NTX";
  EXPECT_EQ(digest(dbf, true), 0x9e0cd044256c280cu);
  EXPECT_EQ(digest(ntx, false), 0xb9d16ae7d27921eeu);
  // Every seventh record deleted, then packed.
  std::string t = read_file(dbf);
  // A DBF header holds the record count at byte 4, its own length at byte 8 and the length of a
  // record at byte 10.
  const uint32_t count = dbf::get_u32(reinterpret_cast<const unsigned char*>(t.data()) + 4);
  const uint16_t start = dbf::get_u16(reinterpret_cast<const unsigned char*>(t.data()) + 8);
  const uint16_t len = dbf::get_u16(reinterpret_cast<const unsigned char*>(t.data()) + 10);
  ASSERT_EQ(count, 3300u);
  // Records count from 1 and begin with their deletion mark, so record 7 is at start + 6 * len.
  // The last one marked is 3297, the 471st, which leaves 2829 for pack to keep.
  for (uint32_t r = 7; r <= count; r += 7) t[start + size_t(r - 1) * len] = '*';
  write_file(dbf, t);
  ASSERT_EQ(run({"pack"}).status, 0);
  EXPECT_EQ(digest(dbf, true), 0xda45934eb0089c0fu);
  EXPECT_EQ(digest(ntx, false), 0x0b8fd50d61b462d0u);
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(PostOfficeTest, AnImportLargerThanOneWritePieceKeepsEveryRowInItsPlace) {
  // The records are filled and written some megabytes at a time: 30,000 rows span several
  // pieces, and a row at a piece's edge must land in its own record.
  const int users = 30000;
  std::string csv = kHeader;
  for (int i = 0; i < users; ++i)
    csv += "u" + std::to_string(i) + ",,,Row " + std::to_string(i) + ",,,\n";
  write_file(dir / "big.csv", csv);
  ASSERT_EQ(run({"import", dir / "big.csv"}).status, 0);
  const std::string t = read_file(po + "/MAILDATA.DBF");
  const auto* b = reinterpret_cast<const unsigned char*>(t.data());
  const uint32_t count = dbf::get_u32(b + 4);
  const uint16_t start = dbf::get_u16(b + 8), len = dbf::get_u16(b + 10);
  ASSERT_EQ(count, uint32_t(users));
  ASSERT_EQ(t.size(), size_t(start) + size_t(len) * count + 1);
  for (int i = 0; i < users; ++i) {
    const std::string name = "U" + std::to_string(i);
    ASSERT_EQ(t.compare(start + size_t(i) * len + 1, name.size() + 1, name + " "), 0)
        << "row " << i;
  }
  EXPECT_EQ(stored("U21290", "FULLNAME"), "Row 21290");
  EXPECT_EQ(stored("U29999", "FULLNAME"), "Row 29999");
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(PostOfficeTest, AKilledImportIsNeverHalfDone) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  const int rows = 30000;
  std::string csv = kHeader;
  for (int i = 0; i < rows; ++i) {
    std::string n = "U" + std::to_string(100000 + i);
    csv += n + "," + po + "/mail/" + n + ",,,,,\n";
  }
  write_file(dir / "in.csv", csv);
  Started import = start({"import", dir / "in.csv"}, "import");
  // Killed once it is making the mail folders: its rows are written by then.
  for (int i = 0; i < 600 && entries(po + "/mail") < 100; ++i) ::usleep(20000);
  // The loop above polls for at most 600 * 20 ms = 12 seconds until 100 folders exist. kill() also
  // succeeds on a child that has ended but was not waited for, so the status below, not this call,
  // shows whether the import was caught.
  ASSERT_EQ(::kill(import.pid, SIGKILL), 0);
  Result killed = admin_wait(dir, import);
  ASSERT_EQ(killed.status, 128 + SIGKILL) << "the import ended before it could be killed";
  int left = entries(po + "/mail");
  ASSERT_GT(left, 0);
  ASSERT_LT(left, rows);
  {
    // Readers see the table as it was.
    OpenTable t(po);
    // Neither the record count, nor the index, nor a walk through the table may show a row of the
    // import.
    EXPECT_EQ(t.table.reccount(), 1u);
    EXPECT_FALSE(t.table.seek("U100000 "));
    t.table.go_top();
    int n = 0;
    for (; !t.table.eof(); t.table.skip()) ++n;
    EXPECT_EQ(n, 1);
  }
  // The check finishes what the import left as the next change would: the unpublished rows
  // are dropped with the folders made for them.
  Result check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.err.substr(0, 400);
  EXPECT_EQ(entries(po + "/mail"), 0);
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ALICE,,,,,,\n");
  ASSERT_EQ(run({"add", "bob"}).status, 0);
  EXPECT_EQ(run({"check"}).status, 0);
  // The same import then runs whole.
  Result again = run({"import", dir / "in.csv"});
  ASSERT_EQ(again.status, 0) << again.err;
  // ALICE and BOB have no mail directory, so the folders are the import's alone, while the export
  // has two names more than rows.
  EXPECT_EQ(entries(po + "/mail"), rows);
  EXPECT_EQ(names_in(run({"export"}).out).size(), size_t(rows) + 2);
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(PostOfficeTest, ATableTheAccountMayOnlyReadIsReadAtOnceAndNeverWaitedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no account nobody";
  // admin_start() changes to this account after the fork but opens the input and output files
  // before it, so the account needs no write permission in the test's folder.
  RunAs nobody{pw->pw_uid, pw->pw_gid};
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(po.c_str(), 0755);
  ::chmod((po + "/MAILDATA.DBF").c_str(), 0644);
  ::chmod((po + "/MAILUSER.NTX").c_str(), 0644);
  write_file(dir / "in.csv", std::string(kHeader) + "CAROL,,,,,,\n");
  ::chmod((dir / "in.csv").c_str(), 0644);
  OpenTable user(po);  // a user runs the program meanwhile
  for (const char* cmd : {"list", "export", "check"}) {
    // A run still waiting after 20 seconds is killed and comes back as -2, which fails the status
    // check instead of hanging the test.
    Result r = admin_wait_for(dir, start({cmd}, cmd, nobody), 20);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
  }
  EXPECT_NE(admin_wait_for(dir, start({"export"}, "e", nobody), 20).out.find("ALICE"),
            std::string::npos);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"add", "bob"}},
               {{"import", dir / "in.csv"}},
               {{"modify", "alice", "--phone", "1"}},
               {{"remove", "alice"}}};
  for (const auto& c : cases) {
    Result r = admin_wait_for(dir, start(c.args, "w", nobody), 20);
    EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("may not write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MAILDATA.DBF"), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ALICE,,,,,,\n");
}

TEST_F(PostOfficeTest, ReadsWhatSpreadsheetsSave) {
  std::string bom = "\xEF\xBB\xBF";
  Result r = run({"import", "-"}, bom + kHeader + "CAROL,,,,,,\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored("CAROL", "NAME"), "CAROL");
  Result semi = run({"import", "-"}, "NAME;MAILDIR;GROUPS\nDAVE;;A\n");
  EXPECT_EQ(semi.status, 1);
  EXPECT_EQ(lines(semi.err), 1) << semi.err;
  EXPECT_NE(semi.err.find("the columns are NAME,MAILDIR,COMMAND,FULLNAME,LOCATION,PHONE,GROUPS "
                          "and OWNER, separated by commas (,); this file separates them with "
                          "semicolons (;)"),
            std::string::npos)
      << semi.err;
  Result other = run({"import", "-"}, "NAME,SHOE\nDAVE,9\n");
  EXPECT_NE(other.err.find("unknown column \"SHOE\""), std::string::npos) << other.err;
  EXPECT_EQ(other.err.find("semicolons"), std::string::npos) << other.err;
}

TEST_F(PostOfficeTest, TextIsStoredInCodePage437) {
  {
    std::string dbf = read_file(po + "/MAILDATA.DBF");
    EXPECT_EQ(static_cast<unsigned char>(dbf[dbf::kLanguageOffset]), dbf::kCodePage437);
  }
  // 24 characters with accents: more bytes than that in UTF-8.
  const std::string full = "Zoë Ångström-Müller Sæbü";
  Result r = run({"import", "-"}, std::string(kHeader) + "élodie,,,\"" + full + "\",Café,,\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Names are put in capitals before they are stored: é is 0x82 in code page 437, É is 0x90. The
  // key has to be given in the stored bytes.
  EXPECT_EQ(stored("\x90LODIE", "NAME"), "\x90LODIE");  // É
  // The literal is broken before the b because a hex escape takes in all hex digits that follow
  // it: "\x91b" would be read as one number.
  EXPECT_EQ(stored("\x90LODIE", "FULLNAME"),
            "Zo\x89 \x8Fngstr\x94m-M\x81ller S\x91"
            "b\x81");
  EXPECT_EQ(stored("\x90LODIE", "LOCATION"), "Caf\x82");
  // Windows-1252, as older spreadsheets save: é is one byte.
  r = run({"import", "-"}, std::string(kHeader) + "\xE9lise,,,,,,\n");
  // 0xE9 followed by a plain letter is not valid UTF-8, so É can only come from reading the row in
  // a one-byte code.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored("\x90LISE", "NAME"), "\x90LISE");
  // On the command line too.
  ASSERT_EQ(run({"add", "andré", "--fullname", "André"}).status, 0);
  EXPECT_EQ(stored("ANDR\x90", "FULLNAME"), "Andr\x82");
  // Each row holds a character that code page 437 lacks. In a name the capital is what counts: ł
  // is reported as Ł, and σοφία gets past its first letter and fails on the second.
  struct Refused {
    std::string row;
    const char* says;
  } refused[] = {
      {"carl,,,Price €5,,,", "€"},
      {"łukasz,,,,,,", "Ł"},
      {"carl,,,,\xE2\x9C\x93,,", "✓"},
      {"σοφία,,,,,,", "Ο"},  // Σ is there, capital omicron is not
  };
  for (const auto& c : refused) {
    Result bad = run({"import", "-"}, std::string(kHeader) + c.row + "\n");
    EXPECT_EQ(bad.status, 1) << c.row;
    EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
  }
  EXPECT_EQ(run({"add", "bob", "--fullname", std::string(25, 'f')}).status, 1);
  // Export writes UTF-8, and reads back to the same table.
  std::string exported = run({"export"}).out;
  EXPECT_NE(exported.find("ÉLODIE,,," + full + ",Café,,\n"), std::string::npos) << exported;
  ASSERT_EQ(admin(dir, {"init", dir / "copy"}).status, 0);
  write_file(dir / "e.csv", exported);
  ASSERT_EQ(admin(dir, {"--dir", dir / "copy", "import", dir / "e.csv"}).status, 0);
  EXPECT_EQ(admin(dir, {"--dir", dir / "copy", "export"}).out, exported);
}

TEST_F(PostOfficeTest, TablesOtherToolsWroteInUtf8StillRead) {
  {
    OpenTable t(po);
    ASSERT_TRUE(t.table.append_blank());
    // Stored as the UTF-8 bytes of this source, two for Ë. Read as code page 437 they would come
    // out as two other characters.
    t.table.put("NAME", "ZOË");
    t.table.put("FULLNAME", "Zoë Smith");
    t.table.commit();
  }
  EXPECT_EQ(run({"export"}).out, std::string(kHeader) + "ZOË,,,Zoë Smith,,,\n");
  EXPECT_NE(run({"list"}).out.find("ZOË"), std::string::npos);
}

TEST_F(PostOfficeTest, SmallThings) {
  write_file(dir / "afile", "x");
  Result r = admin(dir, {"--dir", dir / "afile", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
  EXPECT_EQ(run({"list", "extra"}).status, 2);
  // There is no alice yet, so the 2 for a modify with nothing to change comes ahead of any
  // complaint about the missing user.
  EXPECT_EQ(run({"modify", "alice"}).status, 2);
  // What a spreadsheet would take for a formula is exported exactly as stored.
  ASSERT_EQ(run({"add", "alice", "--command", "=cmd|' /c calc'!A0", "--fullname", "+1",
                 "--location", "-2", "--phone", "@3"})
                .status,
            0);
  std::string exported = run({"export"}).out;
  EXPECT_EQ(exported, std::string(kHeader) + "ALICE,,=cmd|' /c calc'!A0,+1,-2,@3,\n");
  ASSERT_EQ(admin(dir, {"init", dir / "copy"}).status, 0);
  write_file(dir / "e.csv", exported);
  ASSERT_EQ(admin(dir, {"--dir", dir / "copy", "import", dir / "e.csv"}).status, 0);
  EXPECT_EQ(admin(dir, {"--dir", dir / "copy", "export"}).out, exported);
}

TEST_F(PostOfficeTest, ModifyAndRemoveKeepTableAndIndexWhole) {
  ASSERT_EQ(run({"add", "alice", "--fullname", "Alice"}).status, 0);
  ASSERT_EQ(run({"add", "bob"}).status, 0);
  // Before the command, where run() puts it, --dir names the post office; after it, the mail
  // directory. A value may follow an = as well as stand alone.
  Result r = run({"modify", "alice", "--phone", "12", "--groups", "ab", "--fullname=Alice S",
                  "--dir", po + "/mail/alice"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored("ALICE", "PHONE"), "      12");
  EXPECT_EQ(stored("ALICE", "GROUPS"), "AB");
  EXPECT_EQ(stored("ALICE", "FULLNAME"), "Alice S");
  // The table holds the path in capitals, while the folder on disk keeps the letters as given.
  EXPECT_EQ(stored("ALICE", "MAILDIR"), upper(po) + "/MAIL/ALICE");
  EXPECT_TRUE(testing::exists(po + "/mail/alice"));
  // A name another user has is refused; the user keeps the old one.
  r = run({"modify", "alice", "--name", "Bob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
  EXPECT_EQ(stored("ALICE", "NAME"), "ALICE");
  // A rename moves the index key: the old name must no longer be found, and the new one must lead
  // to the same record with its other fields kept.
  ASSERT_EQ(run({"modify", "alice", "--name", "carol"}).status, 0);
  EXPECT_EQ(stored("ALICE", "NAME"), "<none>");
  EXPECT_EQ(stored("CAROL", "FULLNAME"), "Alice S");
  ASSERT_EQ(run({"remove", "bob"}).status, 0);
  EXPECT_EQ(stored("BOB", "NAME"), "<none>");
  EXPECT_EQ(run({"export"}).out,
            std::string(kHeader) + "CAROL," + upper(po) + "/MAIL/ALICE,,Alice S,,12,AB\n");
  EXPECT_EQ(run({"check"}).status, 0);
  // The removed name is free again.
  EXPECT_EQ(run({"add", "bob"}).status, 0);
  // ALICE is called CAROL by now, so the last case fails for the digit in its groups, the first
  // two for a missing user.
  for (auto args : std::vector<std::vector<std::string>>{{"remove", "nosuch"},
                                                         {"modify", "nosuch", "--phone", "1"},
                                                         {"modify", "carol", "--groups", "1"}}) {
    Result bad = run(args);
    EXPECT_EQ(bad.status, 1) << args[1];
    EXPECT_EQ(lines(bad.err), 1) << bad.err;
  }
  EXPECT_EQ(run({"pack"}).status, 0);
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(PostOfficeTest, ModifyWaitsForTheRecordLockAsTheProgramDoes) {
  ASSERT_EQ(run({"add", "alice"}).status, 0);
  // On the heap so that reset() can close the table, and with it release the record lock, while
  // the other run waits.
  auto t = std::make_unique<OpenTable>(po);
  ASSERT_TRUE(t->table.seek("ALICE "));
  ASSERT_TRUE(t->table.lock());  // a user has ALICE in the form
  Result at_once = run({"--no-wait", "modify", "alice", "--phone", "1"});
  EXPECT_EQ(at_once.status, 1);
  EXPECT_NE(at_once.err.find("altering"), std::string::npos) << at_once.err;
  // Without --no-wait the tool waits for the lock. The two seconds give it time to meet the lock
  // and say so; a slower run would leave no "waiting" to find.
  Started waiting = start({"remove", "alice"}, "rm");
  ::sleep(2);
  t.reset();
  Result r = admin_wait(dir, waiting);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("waiting"), std::string::npos) << r.err;
  EXPECT_EQ(stored("ALICE", "NAME"), "<none>");
}

}  // namespace
}  // namespace tavimo
