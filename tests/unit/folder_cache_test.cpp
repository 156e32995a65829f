// Case-insensitive lookup through the folder cache: how often folders are listed, and that
// lookups stay right while another process changes the folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files_test_util.hh"
#include "runtime/os/files.hh"

namespace tavimo {
namespace {

using testing::TempDir;
using testing::write_file;

// Counts the listings of folders below `root`; drive F: is `root`.
class CountingEnv : public EnvWrapper {
 public:
  explicit CountingEnv(std::string root) : EnvWrapper(Env::posix()), root_(std::move(root)) {}
  int listings = 0, stats = 0;
  int open_listings = 0;              // of folders listed through a descriptor, anywhere
  std::map<std::string, int> listed;  // listings by folder
  uint64_t magic = 0;                 // the file system's, when set (0x65735546: FUSE)
  bool list_dir(const std::string& d, std::vector<std::string>* n) override {
    if (d.rfind(root_, 0) == 0) ++listings;
    ++listed[d];
    return EnvWrapper::list_dir(d, n);
  }
  bool list_open_dir(int fd, std::vector<std::string>* n) override {
    ++open_listings;
    return EnvWrapper::list_open_dir(fd, n);
  }
  FileInfo stat(const std::string& p) override {
    if (p.rfind(root_, 0) == 0) ++stats;
    return EnvWrapper::stat(p);
  }
  std::string getenv(const std::string& n) override {
    return n == "TAVIMO_DRIVE_F" ? root_ : EnvWrapper::getenv(n);
  }
  uint64_t fs_magic(int fd) override { return magic != 0 ? magic : EnvWrapper::fs_magic(fd); }

 private:
  std::string root_;
};

using testing::QuietErrors;

// Sets a folder's modification time `seconds_ago` before now (fractions kept at zero).
void set_mtime(const std::string& path, int64_t epoch_seconds) {
  struct timespec times[2];
  times[0].tv_sec = epoch_seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs a command as another process and waits for it.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class FolderCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  CountingEnv env{dir.path()};
  QuietErrors errors;
  ErrorHandler* handler = &errors;
  Files files{env, handler};
  struct stat st_ {};

  std::string d(const std::string& rel) { return dir / rel; }
  std::string host(const std::string& name) {
    std::string h, error;
    EXPECT_TRUE(files.host_path(name, &h, &error)) << name << ": " << error;
    return h;
  }
  // Folders untouched for a minute, as an office's folders are.
  void settle(const std::vector<std::string>& folders) {
    for (const auto& f : folders) set_mtime(d(f), now_seconds() - 60);
  }
};

TEST_F(FolderCacheTest, ExactAndUpperCaseOverPrivateLowerCaseFoldersNeverList) {
  ASSERT_EQ(::mkdir(d("mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("mail/bob").c_str(), 0755), 0);
  write_file(d("mail/bob/note.txt"), "x");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(host("F:\\mail\\bob\\note.txt"), d("mail/bob/note.txt"));
    EXPECT_EQ(host("F:\\MAIL\\BOB\\NOTE.TXT"), d("mail/bob/note.txt"));
  }
  EXPECT_EQ(env.listings, 0);
}

TEST_F(FolderCacheTest, MixedCaseFoldersAreListedOncePerSession) {
  ASSERT_EQ(::mkdir(d("Mail").c_str(), 0755), 0);
  for (const char* n : {"Mail/Bob", "Mail/Carol", "Mail/Dave"})
    ASSERT_EQ(::mkdir(d(n).c_str(), 0755), 0);
  settle({"", "Mail", "Mail/Bob", "Mail/Carol", "Mail/Dave"});
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(host("F:\\MAIL\\BOB"), d("Mail/Bob"));
    EXPECT_EQ(host("F:\\MAIL\\CAROL"), d("Mail/Carol"));
    EXPECT_EQ(host("F:\\mail\\dave"), d("Mail/Dave"));
  }
  EXPECT_EQ(env.listings, 2);  // the drive's folder and Mail
}

TEST_F(FolderCacheTest, AFolderChangedJustNowIsListedAgain) {
  // A change in the same tick of the file system's clock leaves the time as it was, so a
  // listing of a folder that changed a moment ago is never kept.
  ASSERT_EQ(::mkdir(d("Mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("Mail/Bob").c_str(), 0755), 0);
  const int64_t just_now = now_seconds();
  set_mtime(d("Mail"), just_now);
  EXPECT_EQ(host("F:\\Mail\\BOB"), d("Mail/Bob"));
  run("mkdir " + d("Mail/Carol"));
  set_mtime(d("Mail"), just_now);  // as if both changes fell into one tick
  EXPECT_EQ(host("F:\\Mail\\CAROL"), d("Mail/Carol"));
  run("rmdir " + d("Mail/Carol"));
  set_mtime(d("Mail"), just_now);
  EXPECT_EQ(host("F:\\Mail\\CAROL"), d("Mail/CAROL"));  // gone: keeps the case given
}

TEST_F(FolderCacheTest, ABusyLocalFolderIsKeptOnceItsTimeIsATickBehind) {
  // A folder that somebody changes every second (as /tmp is) is still kept between changes
  // on a disk of this host, whose times are the kernel's, to the nanosecond.
  ASSERT_EQ(::mkdir(d("Mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("Mail/Bob").c_str(), 0755), 0);
  settle({""});
  run("touch " + d("Mail/.busy"));  // now, with the clock's fractions
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * FolderCache::kLocalSettleNs / 1000000));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(host("F:\\MAIL\\BOB"), d("Mail/Bob"));
  EXPECT_EQ(env.listings, 2);  // the drive's folder and Mail, once each
}

TEST_F(FolderCacheTest, AReplacedFolderIsListedAgainEvenWithTheSameTime) {
  ASSERT_EQ(::mkdir(d("Mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("Mail/Bob").c_str(), 0755), 0);
  settle({"", "Mail"});
  const std::string old_time = std::to_string(now_seconds() - 60);
  EXPECT_EQ(host("F:\\Mail\\BOB"), d("Mail/Bob"));
  run("mv " + d("Mail") + " " + d("Old") + " && mkdir -p " + d("Mail/Carol") + " && touch -d @" +
      old_time + " " + d("Mail"));
  set_mtime(d("Mail"), now_seconds() - 60);
  EXPECT_EQ(host("F:\\Mail\\CAROL"), d("Mail/Carol"));
  EXPECT_EQ(host("F:\\Mail\\BOB"), d("Mail/BOB"));
}

// Another copy of the program creates and removes entries while this one looks them up; the
// other copy leaves the folder's time a minute back each time, so every lookup here relies on
// the cached listing being dropped when the time moves.
TEST_F(FolderCacheTest, AnotherProcessCreatingAndRemovingEntriesIsSeen) {
  ASSERT_EQ(::mkdir(d("Mail").c_str(), 0755), 0);
  settle({"", "Mail"});
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  constexpr int kRounds = 40;
  const int64_t base = now_seconds() - 3600;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    QuietErrors child_errors;
    ErrorHandler* h = &child_errors;
    Files other(Env::posix(), h);
    char go;
    for (int i = 0; i < kRounds; ++i) {
      const std::string entry = d("Mail/Entry" + std::to_string(i));
      std::string path;
      bool ok = other.host_path(entry, &path) && Env::posix().make_dir(path, 0755);
      set_mtime(d("Mail"), base + 2 * i);
      if (::write(to_parent[1], ok ? "c" : "x", 1) != 1 || ::read(to_child[0], &go, 1) != 1)
        ::_exit(2);
      ok = Env::posix().remove(path);
      set_mtime(d("Mail"), base + 2 * i + 1);
      if (::write(to_parent[1], ok ? "r" : "x", 1) != 1 || ::read(to_child[0], &go, 1) != 1)
        ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  for (int i = 0; i < kRounds; ++i) {
    const std::string upper = "F:\\MAIL\\ENTRY" + std::to_string(i);
    char what = 0;
    ASSERT_EQ(::read(to_parent[0], &what, 1), 1);
    ASSERT_EQ(what, 'c');
    EXPECT_EQ(host(upper), d("Mail/Entry" + std::to_string(i)));
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    ASSERT_EQ(::read(to_parent[0], &what, 1), 1);
    ASSERT_EQ(what, 'r');
    EXPECT_EQ(host(upper), d("Mail/ENTRY" + std::to_string(i)));
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(env.listings, 1 + 2 * kRounds);  // the drive's folder once, Mail at every change
}

// Every copy of a send walks the office's folders again: the second walk checks each folder
// with one stat and looks up only the last name; trusted, it stats only the last folder.
TEST_F(FolderCacheTest, AFolderWalkedAgainCostsOneStatAndTrustedNone) {
  for (const char* f : {"mail", "mail/office", "mail/office/bob"})
    ASSERT_EQ(::mkdir(d(f).c_str(), 0755), 0);
  write_file(d("mail/office/bob/note.txt"), "x");
  settle({"", "mail", "mail/office", "mail/office/bob"});
  const std::string name = "F:\\MAIL\\OFFICE\\BOB\\NOTE.TXT";
  EXPECT_EQ(host(name), d("mail/office/bob/note.txt"));
  env.stats = 0;
  EXPECT_EQ(host(name), d("mail/office/bob/note.txt"));
  // The drive's folder, mail and office once each; bob and the name in bob as at first.
  EXPECT_EQ(env.stats, 3 + 3);
  files.trust_checked_folders(60'000'000'000, 60'000'000'000);
  env.stats = 0;
  EXPECT_EQ(host(name), d("mail/office/bob/note.txt"));
  EXPECT_EQ(env.stats, 3);
  files.recheck_folders();
  env.stats = 0;
  EXPECT_EQ(host(name), d("mail/office/bob/note.txt"));
  EXPECT_EQ(env.stats, 3 + 3);
  EXPECT_EQ(env.listings, 0);
}

// On a file server each stat is a round trip and a copy takes longer than the moment a
// folder is trusted on this host's disks: there the folders on the way, the last one too,
// are trusted for the longer time.
TEST_F(FolderCacheTest, OnAFileServerFoldersOnTheWayAreTrustedLonger) {
  for (const char* f : {"mail", "mail/office", "mail/office/bob"})
    ASSERT_EQ(::mkdir(d(f).c_str(), 0755), 0);
  settle({"", "mail", "mail/office", "mail/office/bob"});
  const std::string name = "F:\\mail\\office\\bob\\A.NEW";
  struct Case {
    uint64_t magic;
    int stats;  // of the third walk, 5 ms after the second
  } cases[] = {{0xEF53, 6}, {0x65735546, 2}};
  for (const Case& c : cases) {
    QuietErrors e;
    ErrorHandler* h = &e;
    Files f(env, h);
    env.magic = c.magic;
    f.trust_checked_folders(1'000'000, 60'000'000'000);
    std::string out;
    ASSERT_TRUE(f.host_path(name, &out));
    ASSERT_TRUE(f.host_path(name, &out));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    env.stats = 0;
    ASSERT_TRUE(f.host_path(name, &out));
    EXPECT_EQ(out, d("mail/office/bob/A.NEW"));
    // On disk the drive's folder, mail, office and bob again, on the server none of them;
    // then the new name in either case given (bob is passed once: its listing is not kept).
    EXPECT_EQ(env.stats, c.stats) << std::hex << c.magic;
  }
}

// A send to everybody looks up each recipient's folder in one private folder, MAILDIR in
// upper case over lower-case folders: once that folder has shown a few such names it is
// listed, and each later name costs the one stat of the folder found, while a folder made
// afterwards is still found and one removed is not.
TEST_F(FolderCacheTest, APrivateFolderAskedForManyNamesIsListedOnce) {
  ASSERT_EQ(::mkdir(d("m").c_str(), 0755), 0);
  std::vector<std::string> folders{"", "m"};
  constexpr int kUsers = 40;
  for (int i = 0; i < kUsers; ++i) {
    folders.push_back("m/u" + std::to_string(i));
    ASSERT_EQ(::mkdir(d(folders.back()).c_str(), 0700), 0);
  }
  settle(folders);
  files.trust_checked_folders(60'000'000'000, 60'000'000'000);
  auto mail = [](const std::string& user) { return "F:\\M\\U" + user + "\\A.NEW"; };
  for (int i = 0; i + 1 < kUsers; ++i) host(mail(std::to_string(i)));
  EXPECT_EQ(env.listed[d("m")], 1);
  env.stats = 0;
  const std::string last = std::to_string(kUsers - 1);
  EXPECT_EQ(host(mail(last)), d("m/u" + last + "/A.NEW"));
  EXPECT_EQ(env.stats, 1 + 2);  // the user's folder; A.NEW and a.new in it
  run("mkdir " + d("m/u99") + " && rmdir " + d("m/u5"));
  set_mtime(d("m"), now_seconds() - 30);
  files.recheck_folders();  // as after another program ran
  EXPECT_EQ(host(mail("99")), d("m/u99/A.NEW"));
  EXPECT_EQ(host(mail("5")), d("m/U5/A.NEW"));
}

// What a folder on the way was found as holds only while the folder is unchanged: a name
// in the exact case made later is taken, and a folder renamed is looked up anew.
TEST_F(FolderCacheTest, AFolderOnTheWayThatChangedIsLookedUpAgain) {
  ASSERT_EQ(::mkdir(d("mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("mail/bob").c_str(), 0755), 0);
  settle({"", "mail"});
  EXPECT_EQ(host("F:\\MAIL\\BOB\\A.NEW"), d("mail/bob/A.NEW"));
  ASSERT_EQ(::mkdir(d("MAIL").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("MAIL/BOB").c_str(), 0755), 0);
  set_mtime(d(""), now_seconds() - 50);
  EXPECT_EQ(host("F:\\MAIL\\BOB\\A.NEW"), d("MAIL/BOB/A.NEW"));
  run("rm -r " + d("MAIL") + " && mv " + d("mail") + " " + d("Mail"));
  set_mtime(d(""), now_seconds() - 40);
  EXPECT_EQ(host("F:\\MAIL\\BOB\\A.NEW"), d("Mail/bob/A.NEW"));
}

// A send to everybody looks up a new name in each recipient's folder (others may write
// there) once: those listings are not all kept, but one that is looked up again stays.
TEST_F(FolderCacheTest, ListingsOfFoldersPassedOnceAreNotAllKept) {
  ASSERT_EQ(::mkdir(d("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(d("shared").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(d("m").c_str(), 0755), 0);
  std::vector<std::string> folders{"", "shared", "m"};
  constexpr int kFolders = 1500;
  for (int i = 0; i < kFolders; ++i) {
    const std::string f = "m/u" + std::to_string(i);
    ASSERT_EQ(::mkdir(d(f).c_str(), 0733), 0);
    ASSERT_EQ(::chmod(d(f).c_str(), 01733), 0);
    folders.push_back(f);
  }
  settle(folders);
  for (int i = 0; i < kFolders; ++i) {
    host("F:\\m\\u" + std::to_string(i) + "\\A0100001.NEW");
    host("F:\\shared\\A0100001.NEW");
  }
  EXPECT_EQ(env.listed[d("shared")], 1);
  env.listed.clear();
  host("F:\\m\\u0\\A0100001.NEW");
  EXPECT_EQ(env.listed[d("m/u0")], 1) << "every folder's listing was kept";
}

// Each copy of a send to many is written relative to the recipient's folder as it was listed
// for the twins of the new name: the folder is opened once, and the copy lands there even when
// the path is made to lead elsewhere in the meantime.
TEST_F(FolderCacheTest, ACopyIsWrittenIntoTheFolderWhoseNamesWereChecked) {
  class OpenCounting : public EnvWrapper {
   public:
    explicit OpenCounting(Env& env) : EnvWrapper(env) {}
    std::map<std::string, int> opened;
    std::function<void()> on_create;
    int open(const std::string& p, int flags) override {
      ++opened[p];
      return EnvWrapper::open(p, flags);
    }
    int create_at(int dir, const std::string& name, unsigned mode) override {
      if (on_create) on_create();
      return EnvWrapper::create_at(dir, name, mode);
    }
  } counting(env);
  Files f(counting, handler);
  ASSERT_EQ(::mkdir(d("m").c_str(), 0755), 0);
  for (const char* u : {"m/u0", "m/u1"}) {
    ASSERT_EQ(::mkdir(d(u).c_str(), 0733), 0);
    ASSERT_EQ(::chmod(d(u).c_str(), 01733), 0);
  }
  settle({"", "m", "m/u0", "m/u1"});
  f.trust_checked_folders(60'000'000'000, 60'000'000'000);
  ASSERT_TRUE(f.memowrit("F:\\M\\U0\\A0100001.NEW", "one"));
  EXPECT_EQ(counting.opened[d("m/u0")], 1);
  // Between the check and the write, u1 is moved away and another folder put in its place.
  counting.on_create = [&] {
    counting.on_create = nullptr;
    ASSERT_EQ(::rename(d("m/u1").c_str(), d("m/moved").c_str()), 0);
    ASSERT_EQ(::mkdir(d("m/u1").c_str(), 0700), 0);
  };
  ASSERT_TRUE(f.memowrit("F:\\M\\U1\\A0100001.NEW", "two"));
  EXPECT_EQ(testing::read_file(d("m/moved/A0100001.NEW")), std::string("two") + char(26));
  EXPECT_FALSE(std::filesystem::exists(d("m/u1/A0100001.NEW")));
}

TEST_F(FolderCacheTest, ANewMailNameInALargeFolderIsAskedForNotListed) {
  // A mail folder of many saved messages: its names are not read for each new message's
  // twins; a name of many letters still is.
  ASSERT_EQ(::mkdir(d("m").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d("m/bob").c_str(), 0733), 0);
  ASSERT_EQ(::chmod(d("m/bob").c_str(), 01733), 0);
  for (int i = 0; ::stat(d("m/bob").c_str(), &st_) == 0 && uint64_t(st_.st_size) < 16384; ++i)
    write_file(d("m/bob/SAVED" + std::to_string(100000 + i)), "x");
  write_file(d("m/bob/a0100001.new"), "planted");
  write_file(d("m/bob/letter.txt"), "x");
  struct Case {
    const char* name;
    const char* found;  // below m/bob
    bool listed;
  } cases[] = {
      {"A0100002.NEW", "A0100002.NEW", false},  // free
      {"A0100001.NEW", "a0100001.new", false},  // its twin is found
      {"a0100001.new", "a0100001.new", false},
      {"LETTER.TXT", "letter.txt", true},  // too many spellings
  };
  for (const Case& c : cases) {
    const int before = env.listings + env.open_listings;
    EXPECT_EQ(host(std::string("F:\\m\\bob\\") + c.name), d(std::string("m/bob/") + c.found))
        << c.name;
    EXPECT_EQ(env.listings + env.open_listings > before, c.listed) << c.name;
  }
  // A copy under a free name is written as ever.
  ASSERT_TRUE(files.memowrit("F:\\m\\bob\\A0100002.NEW", "two"));
  EXPECT_EQ(testing::read_file(d("m/bob/A0100002.NEW")), std::string("two") + char(26));
  EXPECT_FALSE(files.memowrit("F:\\m\\bob\\A0100001.NEW", "one"));
  EXPECT_EQ(testing::read_file(d("m/bob/a0100001.new")), "planted");
  std::string h, error;
  // A sender who may not read the folder asks for the exact name alone.
  struct Stranger : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    uint32_t user_id() override { return 61013; }
  } stranger(env);
  Files dropping(stranger, handler);
  const int stats_before = env.stats;
  ASSERT_TRUE(dropping.host_path("F:\\m\\bob\\A0100004.NEW", &h, &error)) << error;
  EXPECT_LT(env.stats - stats_before, 8);  // the folders on the way and the name, no spellings
  // On a file server, where each name asked is a round trip, such a folder is still read.
  env.magic = 0x65735546;
  Files on_server(env, handler);
  const int before = env.listings + env.open_listings;
  ASSERT_TRUE(on_server.host_path("F:\\m\\bob\\A0100003.NEW", &h, &error)) << error;
  EXPECT_GT(env.listings + env.open_listings, before);
}

}  // namespace
}  // namespace tavimo
