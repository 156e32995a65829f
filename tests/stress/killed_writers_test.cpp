// Every writer of the user table killed with SIGKILL at random moments: tavimo-admin's add,
// modify, remove, import, pack and reindex on a table of 3,000 users. After every kill the
// administrator's check finds table and index sound, the names are those from before the
// command or those after it (never a part of a change, never a name twice), and whatever a
// command reported done is there.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "../unit/files_test_util.hh"
#include "admin_runs.hh"
#include "stress_support.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;
// One kind of writer: the command for a round, given the names before it, and the names it
// leaves when it completes.
struct Writer {
  const char* name;
  std::function<std::vector<std::string>(int round, const Names& before, std::mt19937& rnd,
                                         Names* after)>
      command;
};

std::string pick(const Names& names, std::mt19937& rnd) {
  auto it = names.begin();
  std::advance(it, long(rnd() % names.size()));
  return *it;
}

class KilledWriters : public ::testing::Test {
 protected:
  TempDir dir;
  std::string po = dir / "po";

  void SetUp() override {
    ASSERT_EQ(run_admin(po, {"init"}), 0);
    std::vector<std::string> base;
    for (int i = 0; i < scale(600, 3000); ++i)
      base.push_back("USER" + std::to_string(i * 7919 % 10007));
    testing::write_file(dir / "base.csv", csv_of(base));
    ASSERT_EQ(run_admin(po, {"import", dir / "base.csv"}), 0);
  }

  // Rounds of `w`: the first runs to the end and gives the time a run takes; each later one is
  // killed at a random moment of a run that long.
  void rounds(const Writer& w, int count) {
    std::mt19937 rnd(unsigned(std::hash<std::string>{}(w.name)));
    Names names = active_names(po);
    double took_us = 0;
    int landed = 0, damaged = 0;
    for (int round = 0; round < count; ++round) {
      Names after = names;
      std::vector<std::string> args = w.command(round, names, rnd, &after);
      auto t0 = std::chrono::steady_clock::now();
      pid_t pid = start_admin(po, args);
      int status = 0;
      if (round == 0) {
        status = wait_child(pid);
        took_us = double(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count());
        ASSERT_EQ(status, 0) << w.name << " failed";
      } else {
        // Most of a run is the program starting: the kills fall in its later part, the span
        // following how long runs take now on a busy machine.
        usleep(useconds_t(took_us * (0.25 + 0.9 * double(rnd() % 1000) / 1000.0)));
        kill(pid, SIGKILL);
        status = wait_child(pid);
        if (status == 128 + SIGKILL) {
          ++landed;
          took_us *= 1.1;
        } else {
          took_us *= 0.85;
        }
      }
      bool sound = check_sound(po, dir / "check.out");
      Names now = active_names(po);
      bool whole = now == after || (status != 0 && now == names);
      bool twice = std::adjacent_find(now.begin(), now.end()) != now.end();
      if (!sound || !whole || twice) {
        ++damaged;
        ADD_FAILURE() << w.name << " round " << round << " (status " << status
                      << "): " << (sound ? "" : "check not sound; ")
                      << (whole ? "" : "names neither before nor after; ")
                      << (twice ? "a name twice" : "");
        if (damaged > 3) break;
      }
      names = now;
    }
    std::printf("%s: %d kills landed while it ran, %d left damage\n", w.name, landed, damaged);
  }
};

int kills() {
  return scale(16, 500);
}

TEST_F(KilledWriters, Add) {
  rounds({"add",
          [](int round, const Names&, std::mt19937&, Names* after) {
            std::string n = "NEW" + std::to_string(round);
            after->insert(n);
            return std::vector<std::string>{"add", n, "--fullname", "A New User"};
          }},
         kills());
}

TEST_F(KilledWriters, Modify) {
  rounds({"modify",
          [](int round, const Names& before, std::mt19937& rnd, Names* after) {
            std::string from = pick(before, rnd), to = "MOVED" + std::to_string(round);
            after->erase(after->find(from));
            after->insert(to);
            return std::vector<std::string>{"modify", from, "--name", to, "--location", "Hall"};
          }},
         kills());
}

TEST_F(KilledWriters, Remove) {
  rounds({"remove",
          [](int, const Names& before, std::mt19937& rnd, Names* after) {
            std::string gone = pick(before, rnd);
            after->erase(after->find(gone));
            return std::vector<std::string>{"remove", gone};
          }},
         kills());
}

TEST_F(KilledWriters, Import) {
  rounds({"import",
          [this](int round, const Names&, std::mt19937&, Names* after) {
            // Small batches go into the index one by one, large ones rebuild it.
            std::vector<std::string> batch;
            for (int i = 0; i < (round % 2 ? 100 : 400); ++i)
              batch.push_back("B" + std::to_string(round) + "X" + std::to_string(i));
            after->insert(batch.begin(), batch.end());
            std::string csv = dir / ("batch" + std::to_string(round) + ".csv");
            testing::write_file(csv, csv_of(batch));
            return std::vector<std::string>{"import", csv};
          }},
         kills());
}

TEST_F(KilledWriters, Pack) {
  rounds({"pack",
          [this](int round, const Names& before, std::mt19937& rnd, Names* after) {
            // A long run would remove every user: new ones come in first when few are left.
            if (after->size() < 200) {
              std::vector<std::string> batch;
              for (int i = 0; i < 1000; ++i)
                batch.push_back("P" + std::to_string(round) + "X" + std::to_string(i));
              const std::string csv = dir / ("refill" + std::to_string(round) + ".csv");
              testing::write_file(csv, csv_of(batch));
              EXPECT_EQ(run_admin(po, {"import", csv}), 0);
              after->insert(batch.begin(), batch.end());
            }
            // Some users removed first, so that the pack has records to drop.
            World w;
            open_shared(w.table, po + "/MAILDATA.DBF", po + "/MAILUSER.NTX");
            for (int i = 0; i < 20; ++i) {
              std::string gone = pick(*after, rnd);
              std::string key = gone;
              key.resize(16, ' ');
              if (!w.table.seek(key) || !w.table.lock()) continue;
              w.table.delete_record();
              w.table.commit();
              w.table.unlock();
              after->erase(after->find(gone));
            }
            (void)before;
            return std::vector<std::string>{"pack"};
          }},
         kills());
}

TEST_F(KilledWriters, Reindex) {
  rounds({"reindex", [](int, const Names&, std::mt19937&,
                        Names*) { return std::vector<std::string>{"reindex"}; }},
         kills());
}

}  // namespace
}  // namespace tavimo::stress
