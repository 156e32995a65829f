/*
 * Exercises Files against real temporary folders: mapping of DOS names to host paths, pattern
 * scans, erase, rename, copy, and reading and writing whole texts. Each FilesTest gets its own
 * folder, drive letters from a map and an error handler that records open failures, so one test
 * cannot disturb the next. Failures of the disk are produced by EnvWrapper subclasses that
 * override single calls and leave the others to the posix Env. After a failure the tests list the
 * folder through the posix Env itself, to prove that neither a partial target nor a temporary was
 * left.
 */
#include "runtime/os/files.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <gtest/gtest.h>

#include "files_test_util.hh"

namespace tavimo {
namespace {

using testing::exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Records open errors and answers "retry" a given number of times.
class RecordingErrors : public ErrorHandler {
 public:
  int retries = 0;
  std::vector<std::string> opens;  // "command|file"
  Value expr_error(const ErrorWhere&, const std::string&, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    return Nil{};
  }
  void undef_error(const ErrorWhere&, const std::string&, const std::string&) override {
    throw ProgramEnd{1, "undef"};
  }
  void misc_error(const ErrorWhere&, const std::string&) override { throw ProgramEnd{1, "misc"}; }
  bool open_error(const ErrorWhere&, const std::string& command, const std::string& file,
                  bool) override {
    opens.push_back(command + "|" + file);
    // The count drops on each call, also past zero. With retries = 1 the first failure is answered
    // true and the second false, leaving -1, so later failures are given up at once until a test
    // sets it again.
    return retries-- > 0;
  }
  void db_error(const ErrorWhere&, const std::string&) override { throw ProgramEnd{1, "db"}; }
  bool print_error(const ErrorWhere&) override { return false; }
};

// Drive letters come from the environment; tests give their own.
class DriveEnv : public EnvWrapper {
 public:
  DriveEnv() : EnvWrapper(Env::posix()) {}
  std::map<std::string, std::string> vars;
  std::string getenv(const std::string& n) override {
    auto it = vars.find(n);
    // An unset variable reads as an empty string, and the real environment is never consulted, so
    // a TAVIMO_DRIVE_ setting on the test machine cannot change a result.
    return it == vars.end() ? std::string() : it->second;
  }
};

// Swaps the separators only; the case of the letters stays, so a test chooses the case separately.
std::string dos(std::string host) {
  std::replace(host.begin(), host.end(), '/', '\\');
  return host;
}

class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  DriveEnv env;
  RecordingErrors errors;
  ErrorHandler* handler = &errors;
  // Stays below env and handler: members are built in the order declared, and this initializer
  // uses both.
  Files files{env, handler};
  std::string d(const std::string& rel) { return dir / rel; }
};

TEST_F(FilesTest, HostPathMapping) {
  ASSERT_EQ(::mkdir(d("mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("mail/bob").c_str(), 0755), 0);
  // Data and DATA side by side need a case-sensitive file system; on another one the second mkdir
  // fails and the test stops here.
  ASSERT_EQ(::mkdir(d("Data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("DATA").c_str(), 0755), 0);
  write_file(d("mail/bob/C0745296.NEW"), "x");
  env.vars["TAVIMO_DRIVE_F"] = d("mail");
  // Each name is mapped part by part. F:\BOB\C0745296.NEW starts at the folder in TAVIMO_DRIVE_F,
  // BOB is found as bob, and the file keeps its case on disk. Doubled and trailing separators
  // vanish, F:BOB counts from the drive's folder like F:\BOB, and an empty name means the current
  // folder.
  struct Case {
    std::string name, host;
  } cases[] = {
      {dos(d("MAIL\\BOB\\c0745296.new")), d("mail/bob/C0745296.NEW")},
      {d("MAIL/Bob/C0745296.NEW"), d("mail/bob/C0745296.NEW")},
      {dos(d("mail")) + "\\\\bob/", d("mail/bob")},
      {"F:\\BOB\\C0745296.NEW", d("mail/bob/C0745296.NEW")},
      {"f:/bob/Note.Txt", d("mail/bob/Note.Txt")},  // a new file keeps the case given
      {"F:BOB", d("mail/bob")},
      {"F:", d("mail")},
      {"F:\\", d("mail")},
      {dos(d("DATA")), d("DATA")},  // the exact name wins over another case
      {dos(d("Data")), d("Data")},
      {dos(d("NOPE\\Mail")), d("NOPE/Mail")},  // below a missing directory nothing is looked up
      {"no-such-dir-here\\X.TXT", "no-such-dir-here/X.TXT"},
      {"", "."},
  };
  for (const auto& c : cases) {
    std::string host, error;
    EXPECT_TRUE(files.host_path(c.name, &host, &error)) << c.name << ": " << error;
    EXPECT_EQ(host, c.host) << c.name;
  }
}

TEST_F(FilesTest, UnmappedDriveIsAClearError) {
  std::string host, error;
  EXPECT_FALSE(files.host_path("G:\\MAIL\\X.NEW", &host, &error));
  EXPECT_EQ(error, "drive G: is not mapped; set TAVIMO_DRIVE_G");
  EXPECT_FALSE(files.host_path("g:x", &host, &error));
  EXPECT_EQ(error, "drive G: is not mapped; set TAVIMO_DRIVE_G");
  // Calls without an error argument must cope with an unmapped drive too: host() hands the name
  // back unchanged, file() finds nothing, and adir() counts zero even with no vector to fill.
  EXPECT_EQ(files.host("G:\\X"), "G:\\X");
  EXPECT_FALSE(files.file("G:\\X"));
  EXPECT_EQ(files.adir("G:*.*", nullptr), 0);
}

TEST(DosMatch, Patterns) {
  // A question mark may stand for nothing at the end of the base name, so A? matches A and eight
  // of them match X, but in A?C it needs a character. A final .* also matches a name without an
  // extension, while *.NEW does not match NEW.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "C0745296.NEW", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"????????.NEW", "C0745296.NEW", true},
      {"????????.NEW", "c0745296.new", true},
      {"????????.NEW", "X.NEW", true},  // up to eight characters
      {"????????.NEW", "LONGERNAME.NEW", false},
      {"????????.NEW", "C0745296.TMP", false},
      {"????????.NEW", "C0745296.NEWS", false},
      {"????????.NEW", "C0745296", false},
      {"*.NEW", "LONGERNAME.NEW", true},
      {"*.NEW", "C0745296.TMP", false},
      {"*.NEW", "NEW", false},
      {"NOTE.*", "NOTE", true},
      {"NOTE.*", "note.txt", true},
      {"NOTE.*", "NOTES.TXT", false},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"A?", "A", true},
      {"REPORT.TXT", "report.txt", true},
      {"REPORT.TXT", "report.txt~", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST_F(FilesTest, AdirListsRegularFilesOnly) {
  write_file(d("C0101001.NEW"), "12345");
  write_file(d("x.new"), "1");
  write_file(d("LONGERNAME.NEW"), "1");
  write_file(d("NOTE.TXT"), "1");
  write_file(d(".hidden.NEW"), "1");
  ASSERT_EQ(::symlink("C0101001.NEW", d("L0101001.NEW").c_str()), 0);
  ASSERT_EQ(::mkdir(d("D0101001.NEW").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(d("F0101001.NEW").c_str(), 0644), 0);
  auto names = [&](const std::string& pattern) {
    std::vector<DirEntry> out;
    int n = files.adir(dir.path() + "/" + pattern, &out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    std::vector<std::string> v;
    for (const auto& e : out) v.push_back(e.name);
    // Folders are listed in no fixed order. Sorting is by byte, which puts upper case first and
    // x.new last.
    std::sort(v.begin(), v.end());
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("????????.NEW"), (V{"C0101001.NEW", "x.new"}));
  EXPECT_EQ(names("*.NEW"), (V{"C0101001.NEW", "LONGERNAME.NEW", "x.new"}));
  EXPECT_EQ(names("*.*"), (V{"C0101001.NEW", "LONGERNAME.NEW", "NOTE.TXT", "x.new"}));
  std::vector<DirEntry> out;
  files.adir(d("C0101001.NEW"), &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size, 5u);
  EXPECT_GT(out[0].mtime, 0);
  EXPECT_TRUE(files.file(d("*.new")));
  EXPECT_TRUE(files.file(d("c0101001.new")));
  EXPECT_TRUE(files.file(d("L0101001.NEW")));  // a link named as such is followed
  EXPECT_FALSE(files.file(d("L0101*.NEW")));   // but scans leave links out
  ASSERT_EQ(::symlink("nowhere", d("DANGLING").c_str()), 0);
  EXPECT_FALSE(files.file(d("DANGLING")));
  EXPECT_FALSE(files.file(d("D0101001.NEW")));  // a directory
  EXPECT_FALSE(files.file(d("*.DOC")));
  EXPECT_FALSE(files.file(d("")));
}

TEST_F(FilesTest, AdirCountsAllButFillsAtMostMax) {
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Eight characters before the dot, A0000000 to A0000299, so that the pattern of eight question
    // marks matches all 300.
    std::snprintf(name, sizeof name, "A%07d.NEW", i);
    write_file(d(name), "x");
  }
  std::vector<DirEntry> out;
  // The return value is the number of matches, not of entries filled in: 300 against the default
  // limit of 256. A caller must therefore loop over out.size().
  EXPECT_EQ(files.adir(d("????????.NEW"), &out), 300);
  EXPECT_EQ(out.size(), 256u);
  // The vector still holds 256 entries here; ending with 10 shows that adir replaces the contents
  // instead of appending.
  EXPECT_EQ(files.adir(d("*.*"), &out, 10), 300);
  EXPECT_EQ(out.size(), 10u);
}

TEST_F(FilesTest, EraseIsSilentAndKeepsDirectories) {
  write_file(d("A.TXT"), "x");
  files.erase(d("a.txt"));
  EXPECT_FALSE(exists(d("A.TXT")));
  files.erase(d("a.txt"));  // nothing there: no complaint
  ASSERT_EQ(::mkdir(d("SUB").c_str(), 0755), 0);
  files.erase(d("SUB"));
  EXPECT_TRUE(exists(d("SUB")));
  EXPECT_TRUE(errors.opens.empty());
}

TEST_F(FilesTest, RenameNeverReplaces) {
  write_file(d("A.TXT"), "a");
  write_file(d("B.TXT"), "b");
  // b.txt does not exist under that spelling, so a plain rename would succeed on a case-sensitive
  // disk. The target has to be looked up without regard to case first.
  EXPECT_FALSE(files.rename(d("A.TXT"), d("b.txt")));  // names differ only in case: taken
  EXPECT_EQ(read_file(d("A.TXT")), "a");
  EXPECT_EQ(read_file(d("B.TXT")), "b");
  EXPECT_FALSE(files.rename(d("MISSING"), d("C.TXT")));
  ASSERT_TRUE(files.rename(d("a.txt"), d("C.TXT")));
  EXPECT_EQ(read_file(d("C.TXT")), "a");
  EXPECT_FALSE(exists(d("A.TXT")));
}

TEST_F(FilesTest, CopyReplacesTheTarget) {
  std::string big(200000, 'q');
  // Byte 26 is the DOS end-of-file mark; in the middle of the data it must neither end the copy
  // nor be dropped.
  big[12345] = 26;
  write_file(d("SRC.BIN"), big);
  write_file(d("DST.BIN"), "old");
  ASSERT_TRUE(files.copy(d("src.bin"), d("dst.bin")));
  EXPECT_EQ(read_file(d("DST.BIN")), big);
  EXPECT_EQ(read_file(d("SRC.BIN")), big);
  ASSERT_TRUE(files.copy(d("SRC.BIN"), d("NEW.BIN")));
  EXPECT_EQ(read_file(d("NEW.BIN")), big);
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_EQ(names.size(), 3u) << "no temporary left";
}

// A disk that fills after `room` bytes.
class FullDiskEnv : public EnvWrapper {
 public:
  explicit FullDiskEnv(uint64_t room) : EnvWrapper(Env::posix()), room_(room) {}
  bool pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    // A write that does not fit still puts down the part that does, as a real disk may, and then
    // fails with ENOSPC. With 10 bytes of room, a write of 5000 leaves 10 in the file. The room is
    // then zero, so later writes of one byte or more fail as well.
    if (n > room_) {
      target().pwrite(fd, b, room_, o);
      room_ = 0;
      errno = ENOSPC;
      return false;
    }
    room_ -= n;
    return target().pwrite(fd, b, n, o);
  }
  bool write(int fd, const void* b, size_t n) override { return pwrite(fd, b, n, 0); }

 private:
  uint64_t room_;
};

TEST_F(FilesTest, ShortCopyIsAFailureAndLeavesTheOldTarget) {
  std::string big(300000, 'z');
  write_file(d("SRC"), big);
  write_file(d("DST"), "old");
  FullDiskEnv full(100000);
  Files f(full, handler);
  EXPECT_FALSE(f.copy(d("SRC"), d("DST")));
  EXPECT_EQ(read_file(d("DST")), "old");
  // The room used up by the first copy is not given back, so this one fails too, now with no old
  // target to preserve.
  EXPECT_FALSE(f.copy(d("SRC"), d("OTHER")));
  EXPECT_FALSE(exists(d("OTHER")));
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_EQ(names.size(), 2u) << "no partial copy anywhere";
}

TEST_F(FilesTest, CopyOpenFailuresGoToTheReporterAndAreRetried) {
  errors.retries = 1;
  EXPECT_FALSE(files.copy(d("MISSING"), d("DST")));
  // Two reports for one copy: the first is answered with a retry, the second gives up.
  EXPECT_EQ(errors.opens,
            (std::vector<std::string>{"COPY FILE|" + d("MISSING"), "COPY FILE|" + d("MISSING")}));
  errors.opens.clear();
  write_file(d("SRC"), "x");
  EXPECT_FALSE(files.copy(d("SRC"), d("NODIR/DST")));
  // Only one report this time, as the retry was spent above; the file named is the target, since
  // the source could be opened.
  EXPECT_EQ(errors.opens, (std::vector<std::string>{"COPY FILE|" + d("NODIR/DST")}));
}

TEST_F(FilesTest, MemoreadDropsOneFinalEofAndStopsAt65500) {
  // One mark is taken off the end and no more, so A with two marks keeps one, and a mark followed
  // by B stays. The literal is split there because \x1aB would be read as a single hex escape. In
  // the last row the mark is byte 65501, beyond the limit, and all 65500 letters come back.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"Hello\r\n\x1a", "Hello\r\n"},
      {"Hello", "Hello"},
      {"A\x1a\x1a", "A\x1a"},
      {"A\x1a"
       "B",
       "A\x1a"
       "B"},
      {"\x1a", ""},
      {"", ""},
      {std::string(70000, 'm'), std::string(65500, 'm')},
      {std::string(65500, 'm') + "\x1a", std::string(65500, 'm')},
  };
  for (const auto& c : cases) {
    write_file(d("M.TXT"), c.bytes);
    EXPECT_EQ(files.memoread(d("m.txt")), c.text) << c.bytes.substr(0, 20);
  }
  // A missing file and a folder both read as empty text, so a caller cannot tell them from an
  // empty file by the result.
  EXPECT_EQ(files.memoread(d("MISSING")), "");
  EXPECT_EQ(files.memoread(dir.path()), "");
}

TEST_F(FilesTest, MemowritCreatesANewFileWithAnEof) {
  ASSERT_TRUE(files.memowrit(d("C0745296.NEW"), "From: A\r\n"));
  EXPECT_EQ(read_file(d("C0745296.NEW")), "From: A\r\n\x1a");
  // The name is taken in another case, so memowrit refuses and the first text, with its added
  // mark, stays as it was.
  EXPECT_FALSE(files.memowrit(d("c0745296.new"), "other"));
  EXPECT_EQ(read_file(d("C0745296.NEW")), "From: A\r\n\x1a");
  EXPECT_FALSE(files.memowrit(d("NODIR/X.NEW"), "x"));
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"C0745296.NEW"}));
}

TEST_F(FilesTest, MemowritOnAFullDiskLeavesNothing) {
  FullDiskEnv full(10);
  Files f(full, handler);
  EXPECT_FALSE(f.memowrit(d("C0745296.NEW"), std::string(5000, 't')));
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_TRUE(names.empty());
}

// A flush that fails must not publish the file either.
TEST_F(FilesTest, MemowritWithAFailingFlushLeavesNothing) {
  class NoSync : public EnvWrapper {
   public:
    NoSync() : EnvWrapper(Env::posix()) {}
    // The writes succeed and the flush alone reports the error, so memowrit has to heed the result
    // of sync() before giving the file its name.
    bool sync(int) override {
      errno = EIO;
      return false;
    }
  } nosync;
  Files f(nosync, handler);
  EXPECT_FALSE(f.memowrit(d("C0745296.NEW"), "text"));
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_TRUE(names.empty());
}

// Files staged one after another and then published: none shows before its publish, each
// is published only after its own flush, and one whose name was taken meanwhile fails
// leaving nothing behind while the others land.
TEST_F(FilesTest, StagedFilesArePublishedEachAfterItsOwnFlush) {
  // Logs the order of flushes and renames. The real sync and rename_at still run, so the files
  // land; start_sync is only logged.
  class Journal : public EnvWrapper {
   public:
    Journal() : EnvWrapper(Env::posix()) {}
    void start_sync(int fd) override { events.push_back("start " + std::to_string(fd)); }
    bool sync(int fd) override {
      events.push_back("sync " + std::to_string(fd));
      return EnvWrapper::sync(fd);
    }
    bool rename_at(int fd, const std::string& f, int td, const std::string& t) override {
      events.push_back("rename " + t);
      return EnvWrapper::rename_at(fd, f, td, t);
    }
    std::vector<std::string> events;
  } journal;
  Files f(journal, handler);
  const std::vector<std::string> names{"A0100001.NEW", "A0100002.NEW", "A0100003.NEW"};
  std::vector<Files::Staged> staged(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(f.stage(d(names[i]), "copy " + names[i], 0640, {}, &staged[i])) << names[i];
  std::vector<std::string> shown;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &shown));
  // rfind with position 0 is a test for a prefix: what shows so far are temporaries, one for each
  // staged file, and none of the final names.
  for (const std::string& n : shown) EXPECT_EQ(n.rfind(".tavimo-", 0), 0u) << n;
  EXPECT_EQ(shown.size(), names.size());
  // Takes the second name between stage and publish, the moment at which another program could do
  // so.
  write_file(d(names[1]), "someone else's");
  std::vector<std::string> want;
  // stage() starts a flush for each file without waiting, so the three starts come before the
  // first sync.
  for (const Files::Staged& file : staged) want.push_back("start " + std::to_string(file.fd));
  for (size_t i = 0; i < names.size(); ++i) {
    // The descriptor is noted before publish() runs, because publish() sets it to -1, whether it
    // succeeds or not.
    want.push_back("sync " + std::to_string(staged[i].fd));
    // Expected for the taken name as well: the rename is tried and itself refuses to replace the
    // file, which leaves no gap between a check and the move.
    want.push_back("rename " + names[i]);
    EXPECT_EQ(f.publish(&staged[i]), i != 1) << names[i];
    EXPECT_EQ(staged[i].fd, -1);
  }
  EXPECT_EQ(journal.events, want);
  shown.clear();
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &shown));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, names);
  EXPECT_EQ(read_file(d(names[0])), "copy A0100001.NEW\x1a");
  EXPECT_EQ(read_file(d(names[1])), "someone else's");
  EXPECT_EQ(read_file(d(names[2])), "copy A0100003.NEW\x1a");
}

// A file that cannot be written whole is never staged and leaves nothing behind.
TEST_F(FilesTest, AStageThatCannotWriteLeavesNothing) {
  FullDiskEnv full(4);
  Files f(full, handler);
  Files::Staged staged;
  EXPECT_FALSE(f.stage(d("A0100001.NEW"), "far too long", 0640, {}, &staged));
  // Both descriptors are back at -1, so a failed stage leaves the caller nothing to publish or
  // close.
  EXPECT_EQ(staged.fd, -1);
  EXPECT_EQ(staged.dir, -1);
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace tavimo
