// Two workstations, each a mount namespace of its own that sees one server folder under a
// different path and maps drive F: to it: mail sent from one is read on the other, a record
// being altered on one is refused on the other, and an exclusive PACK on one makes the other
// wait until it is done.
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "../unit/files_test_util.hh"
#include "gluster_office.hh"
#include "mail/msgfiles.hh"
#include "runtime/runtime.hh"
#include "runtime/table/table_check.hh"
#include "runtime/term/terminal.hh"
#include "session/session.hh"
#include "stress_support.hh"

#include "send/sendone.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;

struct Steps {
  std::atomic<int> step{0};
  std::atomic<bool> waited_for_pack{false};
};

// Waits until the other workstation has reached `n`; false after ten seconds.
bool reach(Steps* s, int n) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s->step.load() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(1000);
  }
  return true;
}

#define STEP_OR_FAIL(cond, what)                              \
  do {                                                        \
    if (!(cond)) {                                            \
      std::fprintf(stderr, "workstation %s: %s\n", ws, what); \
      return 1;                                               \
    }                                                         \
  } while (0)

// How a process becomes workstation k: joins or makes its mount namespace, sets F: to where
// the server folder is there.
using Become = std::function<bool(int)>;

// Becomes a workstation: its own mount namespace, the server folder at `mount`, the server's
// own path hidden, F: mapped to the mount.
bool become_workstation(const std::string& server, const std::string& mount) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::filesystem::create_directories(mount);
  if (::mount(server.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (::mount("tmpfs", server.c_str(), "tmpfs", 0, nullptr) != 0) return false;
  setenv("TAVIMO_DRIVE_F", mount.c_str(), 1);
  return true;
}

const char* kText = "From: ALICE \r\n\r\nSent from the first workstation.\r\n";

bool deliver(Files& files, const std::string& maildir, const std::string& text) {
  LocalTime t = files.env().now();
  std::string path;
  for (int i = 0; i < 1000 && !deliver_copy(files, maildir, text, t, &path); ++i)
    t = next_tick(files.env(), t);
  return files.file(path);
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

int first(const Become& become, Steps* s) {
  const char* ws = "A";
  STEP_OR_FAIL(become(0), "no mount namespace");
  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  ThrowingErrors errors;
  rt.errors = &errors;
  open_shared(rt.table, "F:\\MAILDATA", "F:\\MAILUSER");
  STEP_OR_FAIL(rt.table.seek("BOB "), "BOB not found");
  STEP_OR_FAIL(deliver(rt.files, rt.table.get("MAILDIR"), kText), "delivery failed");
  s->step = 1;
  STEP_OR_FAIL(reach(s, 2), "mail never read on B");
  STEP_OR_FAIL(rt.table.seek("ALICE ") && rt.table.lock(), "cannot lock ALICE");
  rt.table.put("PHONE", "1234");
  s->step = 3;
  STEP_OR_FAIL(reach(s, 4), "B never tried the lock");
  rt.table.commit();
  rt.table.unlock();
  rt.table.close();
  // PACK: the exclusive-open wait, then hold it while B tries to start.
  for (int i = 0; !rt.table.use("F:\\MAILDATA", true); ++i) {
    STEP_OR_FAIL(rt.table.neterr() && i < 5000, "exclusive open failed");
    usleep(2000);
  }
  s->step = 5;
  STEP_OR_FAIL(reach(s, 6), "B never waited");
  usleep(300000);
  STEP_OR_FAIL(rt.table.set_index("F:\\MAILUSER"), "index missing");
  rt.table.pack();
  // Said before the close: B may open the table the moment it is closed.
  s->step = 7;
  rt.table.close();
  return 0;
}

int second(const Become& become, Steps* s) {
  const char* ws = "B";
  STEP_OR_FAIL(become(1), "no mount namespace");
  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  ThrowingErrors errors;
  rt.errors = &errors;
  Session session(rt);
  open_shared(rt.table, "F:\\MAILDATA", "F:\\MAILUSER");
  STEP_OR_FAIL(reach(s, 1), "no mail sent from A");
  STEP_OR_FAIL(rt.table.seek("BOB "), "BOB not found");
  std::string maildir = rt.table.get("MAILDIR");
  STEP_OR_FAIL(SCANNEW(session, maildir) == 1, "the new mail is not listed");
  std::string name = listed_name(session.DIRECTORY[0]);
  STEP_OR_FAIL(rt.files.memoread(mail_path(maildir, name)) == kText, "the mail differs");
  s->step = 2;
  STEP_OR_FAIL(reach(s, 3), "A never locked");
  STEP_OR_FAIL(rt.table.seek("ALICE "), "ALICE not found");
  STEP_OR_FAIL(!rt.table.lock(), "the record A alters was locked on B as well");
  rt.table.close();
  s->step = 4;
  STEP_OR_FAIL(reach(s, 5), "A never opened exclusively");
  // Start-up's wait for a table that another copy holds exclusively.
  bool refused = false;
  while (!rt.table.use("F:\\MAILDATA", false)) {
    STEP_OR_FAIL(rt.table.neterr(), "open failed");
    if (!refused) s->step = 6;
    refused = true;
    usleep(5000);
  }
  STEP_OR_FAIL(refused && s->step.load() == 7, "opened during A's PACK");
  STEP_OR_FAIL(rt.table.set_index("F:\\MAILUSER"), "index missing after PACK");
  STEP_OR_FAIL(rt.table.seek("ALICE ") && trim(rt.table.get("PHONE")) == "1234",
               "A's change is not seen");
  s->waited_for_pack = true;
  return 0;
}

// A post office in `server` with ALICE, BOB and a deleted GONE.
void make_office(const std::string& server) {
  std::filesystem::create_directories(server + "/users/bob");
  std::filesystem::create_directories(server + "/users/alice");
  {
    World w;
    std::string error;
    ASSERT_TRUE(create_table(w.files, server + "/MAILDATA.DBF", user_table_fields(), &error));
    ASSERT_TRUE(w.table.use(server + "/MAILDATA.DBF", true));
    ASSERT_TRUE(w.table.index_on("name", server + "/MAILUSER.NTX"));
    for (const char* n : {"ALICE", "BOB", "GONE"}) {
      ASSERT_TRUE(w.table.append_blank());
      w.table.put("NAME", n);
      w.table.put("MAILDIR", std::string("F:\\USERS\\") + n);
    }
    w.table.delete_record();
    w.table.close();
  }
}

// Runs the two workstations; the first one's exit status, or -1 when it got no further than
// joining.
int run_pair(const Become& become, Steps* steps) {
  pid_t a = spawn([&] { return first(become, steps); });
  pid_t b = spawn([&] { return second(become, steps); });
  int ra = wait_child(a), rb = wait_child(b);
  EXPECT_EQ(rb, 0);
  return ra == 1 && rb != 0 && steps->step.load() == 0 ? -1 : ra;
}

TEST(Workstations, ShareMailLocksAndExclusiveUse) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  TempDir dir;
  std::string server = dir / "server";
  make_office(server);
  Shared<Steps> steps;
  const std::string mounts[2] = {dir / "ws1/mnt/server", dir / "ws2/f"};
  int ra = run_pair(
      [&](int k) {
        return become_workstation(server, mounts[k]) &&
               !testing::exists(server + "/MAILDATA.DBF");  // the server's path is hidden
      },
      &*steps);
  // Without the right to make mount namespaces (a container without it) there is nothing
  // to test.
  if (ra == -1) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(ra, 0);
  EXPECT_TRUE(steps->waited_for_pack.load());
  World w;
  EXPECT_EQ(check_table(w.files, server + "/MAILDATA.DBF", server + "/MAILUSER.NTX"),
            std::vector<std::string>{});
}

// The same on the two GlusterFS workstations, F: the share on both.
TEST(Gluster, ShareMailLocksAndExclusiveUse) {
  GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) GTEST_SKIP() << why;
  make_office(share.path());
  Shared<Steps> steps;
  int ra = run_pair(
      [&](int k) {
        setenv("TAVIMO_DRIVE_F", share.path().c_str(), 1);
        return share.enter(k);
      },
      &*steps);
  EXPECT_EQ(ra, 0);
  EXPECT_TRUE(steps->waited_for_pack.load());
  World w;
  EXPECT_EQ(check_table(w.files, share / "MAILDATA.DBF", share / "MAILUSER.NTX"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace tavimo::stress
