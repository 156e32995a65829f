// Unprivileged accounts for the tests of rights, and a post office set up by tavimo-admin as
// the guide says: each account has its own mail directory, given to it with --owner.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {

struct TestAccount {
  std::string name;  // login name, lower case; its mail name is the same in capitals
  int uid = -1, gid = -1;
  std::vector<int> groups;  // supplementary groups it runs with (none unless a test adds them)
  std::string mailid() const {
    std::string m = name;
    for (char& c : m) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return m;
  }
};

// Runs a program and waits for it; its exit status, or -1.
inline int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The account `name`, created (a system account without home or shell) when missing. The
// accounts stay for later runs. False with `why` when the tests cannot have it.
inline bool test_account(const std::string& name, TestAccount* out, std::string* why) {
  if (geteuid() != 0) {
    *why = "the tests of rights need root to create and switch to accounts";
    return false;
  }
  if (getpwnam(name.c_str()) == nullptr) {
    // Test programs run side by side: one useradd at a time.
    run_program({"flock", "/tmp/tavimo-test-accounts.lock", "sh", "-c",
                 "getent passwd " + name +
                     " >/dev/null || useradd --system --user-group "
                     "--no-create-home --shell /usr/sbin/nologin " +
                     name});
  }
  const passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) {
    *why = "could not create the account " + name + " with useradd";
    return false;
  }
  out->name = name;
  out->uid = static_cast<int>(pw->pw_uid);
  out->gid = static_cast<int>(pw->pw_gid);
  return true;
}

// The group `name` with these accounts as members, created when missing (members are added
// when not yet in it); its id in `gid`. The group stays for later runs. False with `why` when
// the tests cannot have it.
inline bool test_group(const std::string& name, const std::vector<std::string>& members, int* gid,
                       std::string* why) {
  if (geteuid() != 0) {
    *why = "the tests of groups need root to create them";
    return false;
  }
  std::string script = "getent group " + name + " >/dev/null || groupadd --system " + name;
  for (const auto& m : members) {
    script += "; id -nG " + m + " | tr ' ' '\\n' | grep -qx " + name + " || gpasswd -a " + m + " " +
              name + " >/dev/null";
  }
  run_program({"flock", "/tmp/tavimo-test-accounts.lock", "sh", "-c", script});
  const group* gr = getgrnam(name.c_str());
  if (gr == nullptr) {
    *why = "could not create the group " + name + " with groupadd";
    return false;
  }
  *gid = static_cast<int>(gr->gr_gid);
  return true;
}

// Runs `body` in a child process as `who` (with its supplementary groups); its exit status.
inline int as_account(const TestAccount& who, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(who.gid)) != 0 ||
        setuid(static_cast<uid_t>(who.uid)) != 0) {
      _exit(126);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `who` can read any byte of the file at `path`.
inline bool can_read(const TestAccount& who, const std::string& path) {
  return as_account(who, [&] {
           int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
           if (fd < 0) return 1;
           char c;
           bool got = ::read(fd, &c, 1) == 1;
           ::close(fd);
           return got ? 0 : 1;
         }) == 0;
}

// A post office where three accounts are users, set up with tavimo-admin: init, then add
// with --maildir and --owner for each.
class RightsOffice {
 public:
  // The post office in `dir`, a new empty folder ("": a new one under TMPDIR).
  explicit RightsOffice(const std::string& dir = "") : po_(dir) {}

  // Skips (returns false with `why`) when the accounts cannot be had, or when the mail
  // directories' paths would not fit the table (MAILDIR holds 40 characters).
  bool set_up(std::string* why,
              const std::vector<std::string>& users = {"tvalice", "tvbob", "tvcarol"}) {
    for (const auto& n : users) {
      TestAccount a;
      if (!test_account(n, &a, why)) return false;
      if (maildir(a).size() > 40) {
        *why = "the mail directory " + maildir(a) + " is longer than MAILDIR's 40 characters" +
               " (a shorter TMPDIR fits)";
        return false;
      }
      accounts_.push_back(a);
    }
    const std::string dir = po_.dir();
    if (admin({"--dir", dir, "init"}) != 0) throw std::runtime_error("tavimo-admin init failed");
    for (const auto& a : accounts_) {
      if (admin({"--dir", dir, "add", a.mailid(), "--maildir", maildir(a), "--owner", a.name}) !=
          0) {
        throw std::runtime_error("tavimo-admin add " + a.name + " failed");
      }
    }
    return true;
  }

  static int admin(std::vector<std::string> args) {
    args.insert(args.begin(), TAVIMO_ADMIN_BINARY);
    return run_program(args);
  }

  const TestAccount& account(size_t i) const { return accounts_.at(i); }
  std::string maildir(const TestAccount& a) const { return po_.dir() + "/mail/" + a.name; }
  PostOffice& po() { return po_; }

  // Options to run the program as `who` under its own mail name.
  RunOptions options(const TestAccount& who, std::vector<std::string> args = {}) const {
    RunOptions o = po_.options(who.mailid(), std::move(args));
    o.uid = who.uid;
    o.gid = who.gid;
    o.groups = who.groups;
    return o;
  }

  // The names in a mail directory (as root sees them).
  std::vector<std::string> files_in(const TestAccount& a) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(maildir(a), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  PostOffice po_;
  std::vector<TestAccount> accounts_;
};

}  // namespace tavimo::test
