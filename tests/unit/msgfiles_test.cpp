#include "mail/msgfiles.hh"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "files_test_util.hh"
#include "runtime/runtime.hh"
#include "runtime/term/terminal.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

using testing::TempDir;

TEST(MsgName, Table) {
  struct Case {
    int month, day;
    double seconds;
    const char* ext;
    const char* name;
  } cases[] = {
      {3, 7, 12 * 3600 + 34 * 60 + 56.40, ".NEW", "C0745296.NEW"},
      {5, 5, 7.30, ".NEW", "E0500007.NEW"},
      {12, 31, 86399.50, ".NEW", "L3186400.NEW"},  // half a second before midnight
      {1, 1, 0.49, ".NEW", "A0100000.NEW"},        // just after midnight
      {1, 1, 10.50, ".NEW", "A0100011.NEW"},       // a half rounds up
      {10, 12, 3600.0, ".TMP", "J1203600.TMP"},
  };
  for (const Case& c : cases) {
    LocalTime t{2026, c.month, c.day, c.seconds};
    EXPECT_EQ(MSGNAME(t, c.ext), c.name) << c.month << "/" << c.day << " " << c.seconds;
  }
}

// A taken name moves on one second, through midnight and the end of a month or year.
TEST(MsgName, NextSecond) {
  struct Case {
    LocalTime t;
    const char* next;
  } cases[] = {
      {{2026, 3, 7, 45296.40}, "C0745297.NEW"},
      {{2026, 3, 7, 45296.50}, "C0745298.NEW"},  // a half rounds up first
      {{2026, 3, 7, 86399.60}, "C0800000.NEW"},  // 86400, then the next day
      {{2026, 2, 28, 86400.0}, "C0100000.NEW"},
      {{2028, 2, 28, 86400.0}, "B2900000.NEW"},  // a leap year
      {{2026, 12, 31, 86400.0}, "A0100000.NEW"},
  };
  for (const Case& c : cases) EXPECT_EQ(MSGNAME(next_second(c.t), ".NEW"), c.next) << c.next;
  int month = 0, day = 0, second = 0;
  ASSERT_TRUE(name_second("L3186400.NEW", &month, &day, &second));
  EXPECT_EQ(month * 1000000 + day * 100000 + second, 12 * 1000000 + 31 * 100000 + 86400);
  for (const char* bad : {"M0100000.NEW", "A01X0000.NEW", "A0100000NEW", "A0186401.NEW"})
    EXPECT_FALSE(name_second(bad, &month, &day, &second)) << bad;
}

// An entry with a drive letter or a leading slash or backslash stands alone; the others are joined
// to the mail directory with a backslash.
TEST(TypedPath, Table) {
  struct Case {
    const char* entry;
    const char* path;
  } cases[] = {
      {"KEEP.TXT", "F:\\MAIL\\BOB\\KEEP.TXT"},
      {"KEEP.TXT      ", "F:\\MAIL\\BOB\\KEEP.TXT"},  // trailing blanks are no part of it
      {"SUB\\X.TXT", "F:\\MAIL\\BOB\\SUB\\X.TXT"},    // relative path under the mail dir
      {"  KEEP.TXT", "F:\\MAIL\\BOB\\KEEP.TXT"},      // nor are leading ones
      {"A:X.TXT", "A:X.TXT"},
      {"\\TMP\\X.TXT   ", "\\TMP\\X.TXT"},
      {"/tmp/x.txt", "/tmp/x.txt"},
  };
  // The mail directory is used without its blanks.
  for (const Case& c : cases) EXPECT_EQ(TYPEDPATH(c.entry, "  F:\\MAIL\\BOB  "), c.path) << c.entry;
  EXPECT_EQ(mail_path(" /srv/mail/bob ", "A0100000.NEW"), "/srv/mail/bob\\A0100000.NEW");
}

// The size is read from character 13 in both kinds of line, since in a new-mail line it directly
// follows a 12-character name. Stars stand for a size too wide for its column and read back as 0.
TEST(ListedLine, NameAndSize) {
  struct Case {
    std::string line;
    const char* name;
    int64_t size;
  } cases[] = {
      {"C0745296.NEW999999", "C0745296.NEW", 999999},
      {"C0745296.NEW******", "C0745296.NEW", 0},
      {"C0745296.NEW    42", "C0745296.NEW", 42},
      // Old-mail line: the size is read from character 13, the last blank of the name column.
      {"NOTES.TXT    9999999 03/07/26 12:34:56", "NOTES.TXT", 9999999},
      {"ABCDEFGH.TXT 1234567 03/07/26 12:34:56", "ABCDEFGH.TXT", 1234567},
      {"ABCDEFGH.TXT ******* 03/07/26 12:34:56", "ABCDEFGH.TXT", 0},
      // Characters as shown: UTF-8 sequences, or single bytes when the line is not UTF-8.
      {"d\u00e9j\u00e0-vu\u00e9.txt      18 03/07/26 12:34:56", "d\u00e9j\u00e0-vu\u00e9.txt", 18},
      {"caf\u00e9.txt         5 03/07/26 12:34:56", "caf\u00e9.txt", 5},
      {"CAF\x82\x82\x82\x82.TXT 1234567 03/07/26 12:34:56", "CAF\x82\x82\x82\x82.TXT", 1234567},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed_name(c.line), c.name) << c.line;
    EXPECT_EQ(listed_size(c.line), c.size) << c.line;
  }
}

// shown_prefix returns bytes, not characters: the first four characters of the UTF-8 text take 6
// bytes because two of them need two each. In text that is not UTF-8 each byte counts as one
// character.
TEST(ListedLine, PaddingCountsCharactersShown) {
  EXPECT_EQ(pad_shown("caf\u00e9", 6), "caf\u00e9  ");
  EXPECT_EQ(pad_shown("caf\x82", 6), "caf\x82  ");
  EXPECT_EQ(shown_length("d\u00e9j\u00e0"), 4u);
  EXPECT_EQ(shown_prefix("d\u00e9j\u00e0 x", 4), 6u);
  EXPECT_EQ(shown_prefix("d\x82j\x82 x", 4), 4u);
}

// A mail directory with files of chosen sizes and change times.
struct ScanTest : ::testing::Test {
  TempDir dir;
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  Session s{rt};

  // Creates `name` of `size` bytes (sparse), last changed at local `when`, or `age` seconds
  // ago when `when` is 0.
  void make(const std::string& name, off_t size, std::time_t when = 0, int age = 3600) {
    std::string p = dir / name;
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    // Must come last, since creating and resizing the file set its change time to now. The default
    // age of an hour is well past the time for which empty files are spared.
    age_file(name, when ? when : std::time(nullptr) - age);
  }
  void age_file(const std::string& name, std::time_t when) {
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::time_t local(int y, int mo, int d, int h, int mi, int sec) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // -1 makes mktime work out whether daylight saving time is in force, so the listed local time
    // matches the one asked for.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
  std::vector<std::string> listed(int n) {
    return std::vector<std::string>(s.DIRECTORY.begin(), s.DIRECTORY.begin() + n);
  }
};

// The size column is six wide: 999999 fills it and 1000000 turns into stars, so that size cannot
// be read back from the line.
TEST_F(ScanTest, NewMailLinesByteForByte) {
  make("C0745296.NEW", 999999);
  make("C0745297.NEW", 1000000);
  make("C0745298.NEW", 42);
  make("NOTES.TXT", 10);  // not new mail
  make("AB.NEW", 10);     // not eight characters before .NEW
  // Starts at -1 so that a scan that does not set the count is noticed.
  int unlisted = -1;
  int n = SCANNEW(s, dir.path(), &unlisted);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(unlisted, 0);
  EXPECT_EQ(listed(n), (std::vector<std::string>{"AB.NEW          10", "C0745296.NEW999999",
                                                 "C0745297.NEW******", "C0745298.NEW    42"}));
  EXPECT_EQ(s.DIRECTORY[4], "");
  EXPECT_EQ(listed_size(s.DIRECTORY[1]), 999999);
  EXPECT_EQ(listed_size(s.DIRECTORY[2]), 0);
  for (int i = 0; i < kDirSize; ++i) EXPECT_EQ(s.SIZES[i], "") << i;
}

// Here the size column is seven wide, so 9999999 fits and 10000000 does not. A line has 12 + 1 + 7
// + 1 + 8 + 1 + 8 = 38 characters. The callback runs once for the scan, not once per file.
TEST_F(ScanTest, OldMailLinesInBothDateStyles) {
  make("C0745296.NEW", 9999999, local(2026, 3, 7, 12, 34, 56));
  make("BIG.TXT", 10000000, local(2025, 12, 24, 8, 5, 9));
  int calls = 0;
  int n = SCANALL(s, dir.path(), nullptr, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(listed(n), (std::vector<std::string>{"BIG.TXT      ******* 12/24/25 08:05:09",
                                                 "C0745296.NEW 9999999 03/07/26 12:34:56"}));
  for (const auto& line : listed(n)) EXPECT_EQ(line.size(), 38u);
  for (int i = 0; i < kDirSize; ++i) {
    EXPECT_EQ(s.DATES[i], "") << i;
    EXPECT_EQ(s.TIMES[i], "") << i;
  }

  rt.set.british_dates = true;
  n = SCANALL(s, dir.path());
  EXPECT_EQ(listed(n), (std::vector<std::string>{"BIG.TXT      ******* 24/12/25 08:05:09",
                                                 "C0745296.NEW 9999999 07/03/26 12:34:56"}));
}

// The order follows the characters, not the time: a January name sorts before a December one of
// the year before. Digits come before capitals, and capitals before small letters.
TEST_F(ScanTest, SortsByCharacterCodes) {
  make("L3186399.NEW", 5);  // December
  make("A0100005.NEW", 5);  // January of the next year
  make("C0700001.NEW", 5);
  int n = SCANNEW(s, dir.path());
  ASSERT_EQ(n, 3);
  EXPECT_EQ(listed_name(s.DIRECTORY[0]), "A0100005.NEW");
  EXPECT_EQ(listed_name(s.DIRECTORY[1]), "C0700001.NEW");
  EXPECT_EQ(listed_name(s.DIRECTORY[2]), "L3186399.NEW");

  make("1ST.TXT", 5);
  make("Zeta", 5);
  make("a.txt", 5);
  n = SCANALL(s, dir.path());
  std::vector<std::string> names;
  for (const auto& line : listed(n)) names.push_back(listed_name(line));
  EXPECT_EQ(names, (std::vector<std::string>{"1ST.TXT", "A0100005.NEW", "C0700001.NEW",
                                             "L3186399.NEW", "Zeta", "a.txt"}));
}

// An empty file 5 seconds old is neither listed nor erased; at 61 seconds it is erased. The wait
// keeps a scan from removing a file that a sender has created but not yet filled.
TEST_F(ScanTest, ZeroLengthFilesErasedOnlyWhenListedAndOld) {
  make("A0100001.NEW", 0, 0, 120);  // empty, two minutes old
  make("A0100002.NEW", 0, 0, 5);    // empty, just created by a sender
  make("A0100003.NEW", 7);
  make("EMPTY.TXT", 0, 0, 120);  // not new mail: the new-mail scan leaves it
  int n = SCANNEW(s, dir.path());
  EXPECT_EQ(listed(n), (std::vector<std::string>{"A0100003.NEW     7"}));
  EXPECT_FALSE(testing::exists(dir / "A0100001.NEW"));
  EXPECT_TRUE(testing::exists(dir / "A0100002.NEW"));
  EXPECT_TRUE(testing::exists(dir / "EMPTY.TXT"));

  n = SCANALL(s, dir.path());
  ASSERT_EQ(n, 1);
  EXPECT_EQ(listed_name(s.DIRECTORY[0]), "A0100003.NEW");
  EXPECT_FALSE(testing::exists(dir / "EMPTY.TXT"));
  EXPECT_TRUE(testing::exists(dir / "A0100002.NEW"));  // still inside its grace period

  age_file("A0100002.NEW", std::time(nullptr) - 61);
  SCANNEW(s, dir.path());
  EXPECT_FALSE(testing::exists(dir / "A0100002.NEW"));
}

// These files hold 40 bytes, so the rule for empty files cannot be what removes one. The name with
// seven characters after the dash instead of six stays, although it is old.
TEST_F(ScanTest, TemporariesOfKilledWritersGoOnceTheyAreOld) {
  make(".tavimo-Ab3dE9", 40, 0, 3700);  // left by a sender killed an hour ago
  make(".tavimo-Zz9yY8", 40, 0, 30);    // a copy being written now
  make(".tavimo-notours", 40, 0, 3700);
  make("A0100003.NEW", 7);
  EXPECT_EQ(SCANNEW(s, dir.path()), 1);
  EXPECT_FALSE(testing::exists(dir / ".tavimo-Ab3dE9"));
  EXPECT_TRUE(testing::exists(dir / ".tavimo-Zz9yY8"));
  EXPECT_TRUE(testing::exists(dir / ".tavimo-notours"));
}

// Even a link to a listed file is left out, and so is a directory whose name looks like new mail.
TEST_F(ScanTest, OnlyPlainVisibleFilesAreListed) {
  make("A0100001.NEW", 3);
  make(".A0100002.NEW", 3);
  make(".hidden", 3);
  std::filesystem::create_symlink(dir / "A0100001.NEW", dir / "A0100003.NEW");
  std::filesystem::create_symlink(dir / "missing", dir / "LINK.TXT");
  std::filesystem::create_directory(dir / "A0100004.NEW");
  int n = SCANNEW(s, dir.path());
  EXPECT_EQ(listed(n), (std::vector<std::string>{"A0100001.NEW     3"}));
  n = SCANALL(s, dir.path());
  ASSERT_EQ(n, 1);
  EXPECT_EQ(listed_name(s.DIRECTORY[0]), "A0100001.NEW");
}

// TYPEDPATH drops leading blanks, so a path built from a listed " LEADING" would name a different
// file.
TEST_F(ScanTest, NamesAnEntryLineCannotCarryAreLeftOutAndCounted) {
  make("NOTES.TXT", 3);
  make("A-VERY-LONG-NAME.TXT", 3);  // would not fit the name column
  make(" LEADING", 3);
  int unlisted = 0;
  int n = SCANALL(s, dir.path(), &unlisted);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(listed_name(s.DIRECTORY[0]), "NOTES.TXT");
  EXPECT_EQ(unlisted, 2);
}

TEST_F(ScanTest, MoreFilesThanEntries) {
  // Files are created from the highest name down. With 300 files for 256 entries, 44 stay unlisted
  // and A0100255.NEW is the last one kept.
  for (int i = 299; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "A01%05d.NEW", i);
    make(name, 1);
  }
  int unlisted = 0;
  int n = SCANNEW(s, dir.path(), &unlisted);
  EXPECT_EQ(n, kDirSize);
  EXPECT_EQ(unlisted, 300 - kDirSize);
  EXPECT_TRUE(std::is_sorted(s.DIRECTORY.begin(), s.DIRECTORY.end()));
  for (const auto& line : s.DIRECTORY) EXPECT_EQ(line.size(), 18u);
  // The lowest names are the ones kept, whatever order the directory yields them in.
  EXPECT_EQ(listed_name(s.DIRECTORY[0]), "A0100000.NEW");
  EXPECT_EQ(listed_name(s.DIRECTORY[kDirSize - 1]), "A0100255.NEW");
  EXPECT_EQ(unlisted_text(unlisted), "44 more files are not listed.");
  EXPECT_EQ(unlisted_text(1), "1 more file is not listed.");
}

TEST_F(ScanTest, MissingDirectoryListsNothing) {
  s.DIRECTORY[0] = "stale";
  EXPECT_EQ(SCANALL(s, dir / "nothing-here"), 0);
  EXPECT_EQ(s.DIRECTORY[0], "");
}

TEST_F(ScanTest, MailDirectoryMessages) {
  // The message waits for a key, so one is queued first; the check of pending() shows that it was
  // taken.
  term.push('x');
  s.USER = "BOB ";
  // A directory made up of blanks counts as not set.
  s.USERDIR = std::string(40, ' ');
  EXPECT_TRUE(no_mail_directory_set(s));
  no_mail_directory(s);
  EXPECT_EQ(rt.screen.row_text(24).substr(0, 73),
            "ERROR: User BOB has no mail database entry.  Press any key to return ... ");
  EXPECT_EQ(term.pending(), 0u);

  // A drive letter that no variable maps says which variable to set.
  ::unsetenv("TAVIMO_DRIVE_Q");
  s.USERDIR = "Q:\\MAIL\\BOB";
  EXPECT_FALSE(no_mail_directory_set(s));
  term.push('x');
  EXPECT_FALSE(mail_directory_mapped(s));
  EXPECT_NE(rt.screen.row_text(24).find("TAVIMO_DRIVE_Q"), std::string::npos)
      << rt.screen.row_text(24);
  s.USERDIR = dir.path();
  EXPECT_TRUE(mail_directory_mapped(s));
}

}  // namespace
}  // namespace tavimo
