// Two users send each other mail while a third user of the office tries all along to read
// it, to plant FIFOs and links under the names the next messages will get, and to move or
// remove what is there: nothing is read, nothing is lost, nothing hangs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <set>
#include <thread>

#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"
#include "mail/msgfiles.hh"
#include "stress/gluster_office.hh"
#include "stress/stress_support.hh"

namespace tavimo::test {
namespace {

// `where(options, k)` puts copy k of the program (0 alice, 1 bob) on its workstation.
void send_while_planted(RightsOffice& o, const std::function<RunOptions(RunOptions, int)>& where) {
  const TestAccount& alice = o.account(0);
  const TestAccount& bob = o.account(1);
  const TestAccount& carol = o.account(2);
  const int kMessages = stress::scale(3, 15);

  // Both at the menu before the first planted name could be announced as new mail.
  auto alice_t = start_at_menu(o.po(), alice.mailid(), where(o.options(alice), 0));
  auto bob_t = start_at_menu(o.po(), bob.mailid(), where(o.options(bob), 1));
  std::atomic<bool> sending{true};
  std::atomic<int> read_by_carol{0}, moved_by_carol{0}, rounds{0};
  std::thread attacker([&] {
    const std::string bait = o.maildir(carol) + "/BAIT";
    PostOffice::write_file(bait, "bait\r\n");
    int planted[2] = {0, 0};
    while (sending) {
      for (const TestAccount* victim : {&alice, &bob}) {
        const std::string dir = o.maildir(*victim);
        for (const std::string& n : o.files_in(*victim)) {
          const std::string path = dir + "/" + n;
          struct stat own;
          if (::lstat(path.c_str(), &own) != 0 || own.st_uid == static_cast<uid_t>(carol.uid)) {
            continue;  // what carol planted herself
          }
          if (can_read(carol, path)) {
            ++read_by_carol;
            std::fprintf(stderr, "carol read %s\n", path.c_str());
          }
          // Others' entries can be neither taken away nor replaced.
          if (as_account(carol, [&] {
                return ::rename(path.c_str(), (o.maildir(carol) + "/" + n).c_str()) == 0 ||
                               ::unlink(path.c_str()) == 0
                           ? 0
                           : 1;
              }) == 0) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) ++moved_by_carol;
          }
        }
        // A name a next message may get: a FIFO, then a link, then a file of carol's (only a
        // few, or no name would ever be free: names are predictable by design).
        if (planted[victim == &bob] < 3) {
          const int kind = planted[victim == &bob]++;
          LocalTime t = Env::posix().now();
          t.seconds += 1;
          const std::string name = dir + "/" + MSGNAME(t, ".NEW");
          as_account(carol, [&] {
            if (kind == 0) return ::mkfifo(name.c_str(), 0666);
            if (kind == 1) return ::symlink(bait.c_str(), name.c_str());
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) ::close(fd);
            return 0;
          });
        }
      }
      ++rounds;
    }
  });

  auto send_all = [&](VTerm* t, const TestAccount& from, const TestAccount& to) {
    for (int i = 0; i < kMessages; ++i) {
      t->send("s");
      if (!shows(*t, "User(s)/Group(s) to send to ..", 24)) return false;
      t->send(to.name + "\r");
      if (!shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24)) return false;
      t->send("message " + std::to_string(i) + " from " + from.name);
      t->key("F10");
      // Names taken by the planted entries are retried at the next second.
      if (!shows(*t, "Press any key to continue...", -1, 60000)) return false;
      t->send(" ");
      if (!at_menu(*t)) return false;
    }
    t->send("q");
    return t->wait_exit() == 0;
  };
  bool alice_done = false, bob_done = false;
  std::thread a([&] { alice_done = send_all(alice_t.get(), alice, bob); });
  std::thread b([&] { bob_done = send_all(bob_t.get(), bob, alice); });
  a.join();
  b.join();
  sending = false;
  attacker.join();
  EXPECT_TRUE(alice_done);
  EXPECT_TRUE(bob_done);
  EXPECT_GT(rounds.load(), 0);
  EXPECT_EQ(read_by_carol.load(), 0);
  EXPECT_EQ(moved_by_carol.load(), 0);

  // Every message arrived whole, and its owner reads it, planted entries or not.
  for (const auto& [from, to] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
    std::set<std::string> bodies;
    for (const std::string& n : o.files_in(*to)) {
      const std::string path = o.maildir(*to) + "/" + n;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_uid != static_cast<uid_t>(from->uid)) {
        continue;
      }
      EXPECT_TRUE(can_read(*to, path)) << path;
      const std::string text = PostOffice::read_file(path);
      EXPECT_EQ(text.rfind("From: " + from->mailid() + " \r\n", 0), 0u) << text;
      EXPECT_EQ(text.back(), '\x1a');
      for (int i = 0; i < kMessages; ++i) {
        if (text.find("message " + std::to_string(i) + " from " + from->name) !=
            std::string::npos) {
          bodies.insert(std::to_string(i));
        }
      }
    }
    EXPECT_EQ(static_cast<int>(bodies.size()), kMessages) << to->name;
  }
  // The owner's reader goes past the planted FIFOs and links.
  auto t = start_at_menu(o.po(), bob.mailid(), where(o.options(bob), 1), true);
  t->send("r");
  EXPECT_TRUE(shows(*t, "message 0 from " + alice.name, -1, 10000)) << t->screen();
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
  t->send("q");
  EXPECT_EQ(t->wait_exit(), 0);
}

TEST(Stress, TwoUsersSendWhileAThirdPlantsAndSwaps) {
  RightsOffice o;
  std::string why;
  if (!o.set_up(&why)) GTEST_SKIP() << why;
  send_while_planted(o, [](RunOptions r, int) { return r; });
}

// Alice on one workstation, bob on the other, carol beside alice: mail crosses the file server
// and stays readable by its owner alone through the ACLs.
TEST(Gluster, TwoUsersSendWhileAThirdPlantsAndSwaps) {
  stress::GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) GTEST_SKIP() << why;
  RightsOffice o(share.path());
  if (!o.set_up(&why)) GTEST_SKIP() << why;
  send_while_planted(o, [&](RunOptions r, int k) {
    r.mount_ns_fd = share.ns_fd(k);
    return r;
  });
}

}  // namespace
}  // namespace tavimo::test
