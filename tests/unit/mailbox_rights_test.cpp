// Private mail as tavimo-admin sets it up (add --owner, import with OWNER, protect) and
// checks it (check names each risky right with its fix).
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "directory/mailbox_rights.hh"
#include "directory/postoffice.hh"
#include "files_test_util.hh"

// POSIX leaves it to the program to declare environ; admin() passes it on so that the child runs
// with the same environment.
extern char** environ;

namespace tavimo {
namespace {

using testing::TempDir;

// What one run of the program gave. status is the exit code, 128 if a signal ended the program,
// and -1 if it could not be started or waited for, so neither failure looks like success.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the admin program with its three standard streams tied to files in dir and waits for it to
// end. With files instead of pipes neither side can block on a full pipe, however much is written.
Result admin(const TempDir& dir, std::vector<std::string> args, const std::string& input = "") {
  const std::string in = dir / ".in", out = dir / ".out", err = dir / ".err";
  testing::write_file(in, input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC matters because all runs in one directory share the file: without it a short output
  // would be followed by the rest of a longer, earlier one.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), TAVIMO_ADMIN_BINARY);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between this loop and the spawn.
  // The list has to end in a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Result r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status;
    if (waitpid(pid, &status, 0) == pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = testing::read_file(out);
  r.err = testing::read_file(err);
  return r;
}

// Gives each test a new post office with the mailbox BOB, whose directory belongs to the account
// nobody.
class MailboxRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests can rely on bobdir and
    // nobody.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give mail directories to accounts";
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no account nobody";
    // The uid is copied because getpwnam() returns storage that a later call may overwrite.
    nobody = pw->pw_uid;
    ASSERT_EQ(admin(dir, {"init", po}).status, 0);
    Result r = run({"add", "bob", "--maildir", po + "/mail/bob", "--owner", "nobody"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Result run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--dir", po});
    return admin(dir, args, input);
  }
  // The line of `check` naming `path`, or "".
  static std::string line_of(const std::string& out, const std::string& path) {
    // The colon keeps a folder from matching a path below it: "/mail:" is not found in
    // "/mail/bob:".
    size_t at = out.find(path + ":");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
  }

  TempDir dir;
  // Built from dir, as bobdir is from po, so the order of these members must stay.
  std::string po = dir / "po";
  std::string bobdir = po + "/mail/bob";
  uid_t nobody = 0;
};

TEST_F(MailboxRightsTest, AddGivesTheDirectoryToItsOwnerWithADefaultAcl) {
  struct stat st;
  ASSERT_EQ(::stat(bobdir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  // The sticky bit, everything for the owner, and write and search without read for the rest:
  // others can put mail in, but cannot list the names or remove files that are not theirs.
  EXPECT_EQ(st.st_mode & 07777, 01733u);
  std::vector<AclEntry> acl;
  // true asks for the default ACL, which files made in the directory inherit. A new file belongs
  // to whoever delivers it, so the mailbox owner needs a named entry with read, bit 4, to open it.
  ASSERT_TRUE(Env::posix().get_acl(bobdir, true, &acl));
  bool owner_reads = false;
  for (const AclEntry& e : acl) {
    if (e.tag == AclEntry::kUser && e.id == nobody) owner_reads = (e.perm & 4) != 0;
    if (e.tag == AclEntry::kGroupObj || e.tag == AclEntry::kOther) {
      EXPECT_EQ(e.perm, 0);
    }
  }
  EXPECT_TRUE(owner_reads);
  Result check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("no risky rights found"), std::string::npos) << check.out;
}

TEST_F(MailboxRightsTest, AnUnknownOwnerIsRefusedAndNothingIsAdded) {
  Result r = run({"add", "carol", "--maildir", po + "/mail/carol", "--owner", "nosuchaccount"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("there is no account nosuchaccount"), std::string::npos) << r.err;
  EXPECT_FALSE(testing::exists(po + "/mail/carol"));
  EXPECT_EQ(run({"list"}).out.find("CAROL"), std::string::npos);
  Result imp =
      run({"import", "-"}, "NAME,MAILDIR,OWNER\nCAROL," + po + "/mail/carol,nosuchaccount\n");
  EXPECT_EQ(imp.status, 1);
  EXPECT_NE(imp.err.find("line 2: there is no account nosuchaccount"), std::string::npos)
      << imp.err;
  Result ok = run({"import", "-"}, "NAME,MAILDIR,OWNER\nCAROL," + po + "/mail/carol,nobody\n");
  ASSERT_EQ(ok.status, 0) << ok.err;
  struct stat st;
  ASSERT_EQ(::stat((po + "/mail/carol").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
}

TEST_F(MailboxRightsTest, CheckNamesEachRiskyRightWithItsFix) {
  struct Case {
    const char* name;
    // Spoils one right of a mailbox that is otherwise in order.
    std::function<void()> spoil;
    // The path whose line in the output of check must hold the fix.
    std::string path;
    std::string fix;
    // The exit status of check. Rights that endanger mail give 1; the table writable by all is
    // named as well, but leaves the status at 0.
    int status;
  };
  const std::string mail = po + "/mail";
  // The modes differ from 01733 in one point each: 01777 adds read, which allows listing, and 0733
  // lacks the sticky bit.
  const Case cases[] = {
      {"mail directory listable", [&] { ::chmod(bobdir.c_str(), 01777); }, bobdir,
       "fix: tavimo-admin protect BOB", 1},
      {"mail directory not sticky", [&] { ::chmod(bobdir.c_str(), 0733); }, bobdir,
       "fix: tavimo-admin protect BOB", 1},
      {"no default ACL", [&] { ::removexattr(bobdir.c_str(), "system.posix_acl_default"); }, bobdir,
       "fix: tavimo-admin protect BOB", 1},
      {"owned by root", [&] { ::chown(bobdir.c_str(), 0, 0); }, bobdir,
       "fix: tavimo-admin protect BOB --owner ACCOUNT", 1},  // and the ACL names a stranger
      {"folder above writable by all", [&] { ::chmod(mail.c_str(), 0777); }, mail,
       "fix: chmod o-w " + mail, 1},
      {"table writable by all", [&] { ::chmod((po + "/MAILDATA.DBF").c_str(), 0666); },
       po + "/MAILDATA.DBF", "fix: chmod o-w " + po + "/MAILDATA.DBF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    Result check = run({"check"});
    EXPECT_EQ(check.status, c.status) << check.out;
    const std::string line = line_of(check.out, c.path);
    EXPECT_NE(line.find(c.fix), std::string::npos) << check.out;
    // Mended as the line says (protect also puts the owner back).
    ::chmod(mail.c_str(), 0755);
    ::chmod((po + "/MAILDATA.DBF").c_str(), 0644);
    // All cases share one mailbox, so each must be undone before the next, or its line would turn
    // up there too. --owner is needed after the case that gave the directory to root.
    Result fixed = run({"protect", "bob", "--owner", "nobody"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    Result again = run({"check"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(line_of(again.out, c.path), "") << again.out;
  }
}

TEST_F(MailboxRightsTest, ProtectMakesMailAlreadyThereReadableByTheOwnerAlone) {
  const std::string old = bobdir + "/A0100001.NEW";
  testing::write_file(old, "delivered before\r\n");
  ::chmod(old.c_str(), 0644);
  ASSERT_EQ(run({"protect", "bob"}).status, 0);  // keeps the owner it has
  struct stat st;
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  // The last three bits are those of all other accounts; the file had read there before, from
  // 0644.
  EXPECT_EQ(st.st_mode & 07, 0u);
  std::vector<AclEntry> acl;
  // false asks for the ACL of the file itself. The file was written by root, so the mailbox owner
  // can read it only through a named entry.
  ASSERT_TRUE(Env::posix().get_acl(old, false, &acl));
  bool owner_reads = false;
  for (const AclEntry& e : acl) {
    if (e.tag == AclEntry::kUser && e.id == nobody) owner_reads = (e.perm & 4) != 0;
  }
  EXPECT_TRUE(owner_reads);
}

// A file system that keeps no ACLs.
class NoAclEnv : public EnvWrapper {
 public:
  NoAclEnv() : EnvWrapper(Env::posix()) {}
  // Only this call fails, with the error Linux gives for a file system without ACL support; the
  // wrapper leaves the rest to the real system.
  bool set_acl(int, bool, const std::vector<AclEntry>&) override {
    errno = EOPNOTSUPP;
    return false;
  }
};

TEST(MailboxRights, AFileSystemWithoutAclsIsRefusedWithWhatToDo) {
  TempDir dir;
  NoAclEnv env;
  Account self;
  // The mailbox is for the account that runs the test, so unlike the tests above this one needs no
  // root.
  ASSERT_TRUE(env.account_of(env.user_id(), &self));
  try {
    protect_mailbox(env, dir / "bob", self, false);
    // ADD_FAILURE does not leave the test as FAIL would, so the check for leftovers still runs.
    ADD_FAILURE() << "no error";
  } catch (const AdminError& e) {
    EXPECT_NE(std::string(e.what()).find("keeps no ACLs"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("mount it with the acl option"), std::string::npos);
  }
  EXPECT_FALSE(testing::exists(dir / "bob"));  // nothing half made is left
}

}  // namespace
}  // namespace tavimo
