// Crashes: a copy killed with SIGKILL at random moments of an append, an index update, a
// message delivery and a settings save. Whatever it had committed is there afterwards; table
// and index are sound once the next copy has finished what the killed one left; no
// half-written message or settings file is ever visible.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "../unit/files_test_util.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/memfile.hh"
#include "runtime/table/table_check.hh"
#include "stress_support.hh"

#include "send/sendone.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// What a child has committed, one line each, written after the commit returned.
class Log {
 public:
  explicit Log(const std::string& path) : out_(path, std::ios::app) {}
  void add(const std::string& line) { out_ << line << '\n' << std::flush; }

 private:
  std::ofstream out_;
};

std::vector<std::string> read_log(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Runs `body` in a child and kills it after a random pause of up to `max_us`.
void kill_at_random(std::mt19937& rnd, int max_us, const std::function<int()>& body) {
  pid_t pid = spawn(body);
  usleep(useconds_t(rnd() % unsigned(max_us)));
  kill(pid, SIGKILL);
  int rc = wait_child(pid);
  ASSERT_TRUE(rc == 128 + SIGKILL || rc == 0) << "child ended with " << rc;
}

int iterations() {
  return scale(12, 100);
}

struct TableFiles {
  TempDir dir;
  std::string dbf = dir / "MAILDATA.DBF", ntx = dir / "MAILUSER.NTX", log = dir / "log";
  TableFiles() {
    World w;
    std::string error;
    if (!create_table(w.files, dbf, user_table_fields(), &error)) throw Failure(error);
    w.table.use(dbf, true);
    w.table.index_on("name", ntx);
    for (int i = 0; i < 30; ++i) {
      w.table.append_blank();
      w.table.put("NAME", "BASE" + std::to_string(i));
    }
    w.table.close();
  }

  // The administrator's check, which first finishes what the killed copy left as the next
  // writer would, finds table and index sound; the table opens with every logged name in it
  // (read in record order, without the index). Returns how many kills left a change to
  // finish.
  int verify(const std::function<void(const std::set<std::string>&)>& names_check) {
    World w;
    int left = 0;
    {
      std::string head = testing::read_file(dbf);
      if (head.size() > dbf::kTransactionOffset && head[dbf::kTransactionOffset]) ++left;
    }
    std::string admin = std::string(TAVIMO_ADMIN_BINARY) + " --dir '" + dir.path() + "' ";
    EXPECT_EQ(std::system((admin + "check >/dev/null 2>&1").c_str()), 0);
    for (const auto& d : check_table(w.files, dbf, ntx)) ADD_FAILURE() << "damaged: " << d;
    EXPECT_TRUE(w.table.use(dbf, false));
    std::set<std::string> names;
    for (w.table.go_top(); !w.table.eof(); w.table.skip()) names.insert(trim(w.table.get("NAME")));
    names_check(names);
    w.table.close();
    return left;
  }
};

TEST(Crash, KilledDuringAppend) {
  TableFiles f;
  std::mt19937 rnd(1);
  int left = 0;
  for (int round = 0; round < iterations(); ++round) {
    kill_at_random(rnd, 30000, [&] {
      World w;
      Log log(f.log);
      open_shared(w.table, f.dbf, f.ntx);
      for (int i = 0;; ++i) {
        std::string name = "R" + std::to_string(round) + "N" + std::to_string(i);
        if (!w.table.append_image(w.table.record_image({{"NAME", name}}))) continue;
        w.table.commit();
        w.table.unlock();
        log.add(name);
      }
      return 0;
    });
    left += f.verify([&](const std::set<std::string>& names) {
      for (const auto& n : read_log(f.log)) EXPECT_TRUE(names.count(n)) << n << " lost";
    });
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("a change left to finish after %d of %d kills\n", left, iterations());
}

TEST(Crash, KilledDuringIndexUpdate) {
  TableFiles f;
  std::mt19937 rnd(2);
  int left = 0;
  for (int round = 0; round < iterations(); ++round) {
    kill_at_random(rnd, 30000, [&] {
      World w;
      Log log(f.log);
      open_shared(w.table, f.dbf, f.ntx);
      std::mt19937 r{unsigned(round)};
      for (int i = 0;; ++i) {
        // Renaming moves the key within the index: a removal and an insertion.
        int n = int(r() % 30);
        std::string from = "BASE" + std::to_string(n);
        if (!w.table.seek(from + " ")) from = "MOVED" + std::to_string(n);
        if (!w.table.seek(from + " ") || !w.table.lock()) continue;
        std::string to = (from[0] == 'B' ? "MOVED" : "BASE") + std::to_string(n);
        w.table.put("NAME", to);
        w.table.commit();
        w.table.unlock();
        log.add(to);
      }
      return 0;
    });
    left += f.verify([&](const std::set<std::string>& names) {
      // Every record keeps exactly one name, the last one logged, except that the change
      // committed just before the kill may not have reached the log.
      std::map<std::string, std::string> last;
      for (const auto& n : read_log(f.log)) last[n.substr(n[0] == 'B' ? 4 : 5)] = n;
      int unlogged = 0;
      for (int n = 0; n < 30; ++n) {
        std::string num = std::to_string(n);
        bool base = names.count("BASE" + num) > 0, moved = names.count("MOVED" + num) > 0;
        EXPECT_NE(base, moved) << "record " << num;
        if (last.count(num) && !names.count(last[num])) ++unlogged;
      }
      EXPECT_LE(unlogged, 1);
      EXPECT_EQ(names.size(), 30u);
    });
    std::filesystem::remove(f.log);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("a change left to finish after %d of %d kills\n", left, iterations());
}

// A clock that moves a second at every reading, so that a copy delivers without pause.
class FastClock : public EnvWrapper {
 public:
  FastClock(Env& target, uint64_t start) : EnvWrapper(target), s_(start) {}
  LocalTime now() override {
    uint64_t s = s_++;
    LocalTime t;
    t.year = 2026;
    t.month = 1 + int(s / 86400 / 28 % 12);
    t.day = 1 + int(s / 86400 % 28);
    t.seconds = double(s % 86400);
    return t;
  }

 private:
  uint64_t s_;
};

std::string message_text(int round, int i) {
  return "round " + std::to_string(round) + " message " + std::to_string(i) + "\r\n" +
         std::string(size_t(i % 7) * 9000, char('a' + i % 26));
}

TEST(Crash, KilledDuringDelivery) {
  TempDir dir;
  std::string maildir = dir / "BOB", logpath = dir / "log";
  ASSERT_TRUE(std::filesystem::create_directory(maildir));
  std::mt19937 rnd(3);
  size_t temps = 0;
  for (int round = 0; round < iterations(); ++round) {
    kill_at_random(rnd, 20000, [&] {
      FastClock env(Env::posix(), uint64_t(round) * 100000);
      World w(env);
      Log log(logpath);
      for (int i = 0;; ++i) {
        std::string text = message_text(round, i), path;
        LocalTime t = env.now();
        while (!deliver_copy(w.files, maildir, text, t, &path)) t = next_tick(env, t);
        log.add(path.substr(path.find_last_of("\\/") + 1) + " " + std::to_string(round) + " " +
                std::to_string(i));
      }
      return 0;
    });
    // Every visible message is whole; hidden temporary files may stay behind a crash.
    for (const auto& e : std::filesystem::directory_iterator(maildir)) {
      std::string name = e.path().filename().string();
      if (name[0] == '.') continue;
      std::string bytes = testing::read_file(e.path().string());
      int r = -1, i = -1;
      ASSERT_EQ(std::sscanf(bytes.c_str(), "round %d message %d", &r, &i), 2) << name;
      ASSERT_EQ(bytes, message_text(r, i) + '\x1a') << name << " is not whole";
    }
    for (const auto& line : read_log(logpath)) {
      std::string name = line.substr(0, line.find(' '));
      ASSERT_TRUE(testing::exists(maildir + "/" + name)) << name << " lost";
    }
    // Clear the box so that the next round has names to give.
    for (const auto& e : std::filesystem::directory_iterator(maildir)) {
      if (e.path().filename().string()[0] == '.') ++temps;
      std::filesystem::remove(e.path());
    }
    std::filesystem::remove(logpath);
  }
  std::printf("hidden temporary files left by %zu of %d kills\n", temps, iterations());
}

std::vector<MemVar> settings_of(int generation) {
  std::vector<MemVar> vars;
  for (int v = 0; v < 12; ++v)
    vars.push_back(
        {"VAR" + std::to_string(v),
         "G" + std::to_string(generation) + std::string(size_t(v * 5 + generation % 40), '.')});
  return vars;
}

TEST(Crash, KilledDuringSettingsSave) {
  TempDir dir;
  std::string path = dir / "mailback.mem", logpath = dir / "log";
  ASSERT_TRUE(save_memfile(Env::posix(), path, settings_of(0)));
  std::mt19937 rnd(4);
  int generation = 1;
  for (int round = 0; round < iterations(); ++round) {
    kill_at_random(rnd, 20000, [&] {
      Log log(logpath);
      for (int g = generation;; ++g) {
        if (save_memfile(Env::posix(), path, settings_of(g))) log.add(std::to_string(g));
      }
      return 0;
    });
    std::vector<std::string> saved = read_log(logpath);
    int last = saved.empty() ? generation - 1 : std::stoi(saved.back());
    std::vector<MemVar> loaded = load_memfile(Env::posix(), path);
    ASSERT_EQ(loaded.size(), 12u) << "the settings file is not whole";
    int found = -1;
    ASSERT_EQ(std::sscanf(loaded[0].value.c_str(), "G%d", &found), 1);
    ASSERT_TRUE(found == last || found == last + 1) << found << " after " << last;
    std::vector<MemVar> expect = settings_of(found);
    for (size_t v = 0; v < 12; ++v) {
      EXPECT_EQ(loaded[v].name, expect[v].name);
      EXPECT_EQ(loaded[v].value, expect[v].value);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name != "mailback.mem" && name != "log") std::filesystem::remove(e.path());
    }
    generation = found + 1;
    std::filesystem::remove(logpath);
  }
}

}  // namespace
}  // namespace tavimo::stress
