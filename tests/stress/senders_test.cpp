// Many senders, one set of mailboxes: senders deliver through the program's delivery code at
// once while each recipient's reader scans, saves under other names and erases. Afterwards
// every message is there exactly once, byte for byte, and no temporary file is left.
#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../unit/files_test_util.hh"
#include "gluster_office.hh"
#include "stress_support.hh"

#include "mail/msgfiles.hh"
#include "runtime/runtime.hh"
#include "runtime/term/terminal.hh"
#include "send/sendone.hh"
#include "session/session.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;

constexpr int kRecipients = 3;

struct Clock {
  std::atomic<uint64_t> reads{0};
  std::atomic<int> senders_left{0};
};

// A clock shared by every sender that moves one second every few readings, so that names
// clash as often as on a busy day without the run taking a second per message.
class SharedClockEnv : public EnvWrapper {
 public:
  SharedClockEnv(Env& target, Clock* clock) : EnvWrapper(target), clock_(clock) {}
  LocalTime now() override {
    uint64_t s = clock_->reads.fetch_add(1) / 4;
    LocalTime t;
    t.year = 2026;
    t.month = 1 + int(s / 86400 / 28 % 12);
    t.day = 1 + int(s / 86400 % 28);
    t.seconds = double(s % 86400);
    return t;
  }
  void sleep_ms(int) override { sched_yield(); }

 private:
  Clock* clock_;
};

// The text of message `n` of sender `k` to recipient `r`; its length varies from a line to
// tens of kilobytes and it carries bytes of every value but the end mark.
std::string message(int k, int n, int r) {
  std::string head =
      "ID " + std::to_string(k) + " " + std::to_string(n) + " " + std::to_string(r) + "\r\n";
  uint32_t x = uint32_t(k * 7919 + n * 104729 + r * 15485863) | 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  size_t len = next() % 4 == 0 ? next() % 40000 : next() % 600;
  std::string body(len, ' ');
  for (char& c : body) {
    c = char(next() % 256);
    if (c == 26) c = 'z';
  }
  return head + body;
}

// Reads `ID k n r` from the start of a message file.
bool parse_id(const std::string& bytes, int* k, int* n, int* r) {
  return std::sscanf(bytes.c_str(), "ID %d %d %d", k, n, r) == 3;
}

bool intact(const std::string& bytes, int* k, int* n, int* r, int recipient) {
  return parse_id(bytes, k, n, r) && *r == recipient && bytes == message(*k, *n, *r) + '\x1a';
}

int sender(const std::string& root, Clock* clock, int k, int count) {
  SharedClockEnv env(Env::posix(), clock);
  World w(env);
  for (int n = 0; n < count; ++n) {
    for (int r = 0; r < kRecipients; ++r) {
      std::string maildir = root + "/R" + std::to_string(r);
      std::string text = message(k, n, r);
      // As SENDONE does: a taken name waits for the next tick of the clock.
      LocalTime t = env.now();
      std::string path;
      int tries = 0;
      while (!deliver_copy(w.files, maildir, text, t, &path)) {
        if (++tries > 100000) {
          std::fprintf(stderr, "sender %d: gave up on %s\n", k, path.c_str());
          return 2;
        }
        t = next_tick(env, t);
      }
    }
  }
  clock->senders_left.fetch_sub(1);
  return 0;
}

// A reader of one mailbox: scans the new mail as the reader does, checks each message, and
// leaves, saves or erases it (erased ones are logged so that they can be counted).
int reader(const std::string& root, Clock* clock, int r) {
  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  ThrowingErrors errors;
  rt.errors = &errors;
  Session s(rt);
  std::string maildir = root + "/R" + std::to_string(r);
  std::ofstream erased(root + "/erased-" + std::to_string(r), std::ios::app);
  std::set<std::string> kept;
  int saved = 0;
  for (;;) {
    bool last_pass = clock->senders_left.load() == 0;
    int n = SCANNEW(s, maildir);
    for (int i = 0; i < n; ++i) {
      std::string name = listed_name(s.DIRECTORY[size_t(i)]);
      if (kept.count(name)) continue;
      std::string path = maildir + "/" + name;
      std::string bytes = testing::read_file(path);
      int k, m, rr;
      if (!intact(bytes, &k, &m, &rr, r)) {
        std::fprintf(stderr, "reader %d: %s is not a whole message (%zu bytes)\n", r, name.c_str(),
                     bytes.size());
        return 3;
      }
      int pick = (k + m) % 10;
      if (pick == 0) {  // read and kept as new
        kept.insert(name);
      } else if (pick % 2 == 1) {  // saved under a name of its own
        if (!rt.files.rename(mail_path(maildir, name),
                             mail_path(maildir, "S" + std::to_string(saved++) + ".SAV"))) {
          std::fprintf(stderr, "reader %d: cannot save %s\n", r, name.c_str());
          return 4;
        }
      } else {
        erased << k << ' ' << m << '\n' << std::flush;
        rt.files.erase(mail_path(maildir, name));
      }
    }
    if (last_pass) return 0;
    usleep(500);
  }
}

// Copy k (readers first, then senders) works at place.join(k).
void many_senders(const Place& dir, int senders, int count) {
  for (int r = 0; r < kRecipients; ++r)
    ASSERT_TRUE(std::filesystem::create_directory(dir / ("R" + std::to_string(r))));
  Shared<Clock> clock;
  clock->senders_left = senders;
  std::vector<pid_t> pids;
  auto copy = [&](int k, std::function<int()> body) {
    return spawn([&dir, k, body] { return dir.join(k) ? body() : 5; });
  };
  for (int r = 0; r < kRecipients; ++r)
    pids.push_back(copy(r, [&, r] { return reader(dir.dir, &*clock, r); }));
  for (int k = 0; k < senders; ++k)
    pids.push_back(copy(kRecipients + k, [&, k] { return sender(dir.dir, &*clock, k, count); }));
  for (pid_t p : pids) EXPECT_EQ(wait_child(p), 0);

  for (int r = 0; r < kRecipients; ++r) {
    SCOPED_TRACE("recipient " + std::to_string(r));
    std::map<std::pair<int, int>, int> seen;
    std::string maildir = dir / ("R" + std::to_string(r));
    for (const auto& e : std::filesystem::directory_iterator(maildir)) {
      std::string name = e.path().filename().string();
      ASSERT_NE(name[0], '.') << "temporary file left behind: " << name;
      ASSERT_TRUE(e.is_regular_file()) << name;
      int k, n, rr;
      ASSERT_TRUE(intact(testing::read_file(e.path().string()), &k, &n, &rr, r))
          << name << " is not a whole message";
      ++seen[{k, n}];
    }
    std::ifstream erased(dir / ("erased-" + std::to_string(r)));
    for (int k, n; erased >> k >> n;) ++seen[{k, n}];
    for (int k = 0; k < senders; ++k)
      for (int n = 0; n < count; ++n)
        ASSERT_EQ((seen[{k, n}]), 1) << "message " << n << " of sender " << k;
    EXPECT_EQ(seen.size(), size_t(senders * count));
  }
}

TEST(Stress, ManySendersOneMailbox) {
  TempDir dir;
  many_senders(Place{dir.path(), {}}, scale(3, 8), scale(20, 200));
}

// Senders and readers on two workstations race for the same names through the file server.
TEST(Gluster, ManySendersOneMailbox) {
  GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) GTEST_SKIP() << why;
  many_senders(place_on(share), scale(4, 8), scale(10, 100));
}

}  // namespace
}  // namespace tavimo::stress
