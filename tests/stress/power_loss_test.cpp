// Power loss: a copy changes the user table through an Env that keeps every write not yet
// flushed apart, and at a random moment the power goes. What reaches the disk then is what
// was flushed, plus any part of what was not (in order, each write whole or not at all), and
// the folder's names as they were last flushed plus some of the later renames. Afterwards the
// check finds table and index sound and every change that COMMIT returned from is there.
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "../unit/files_test_util.hh"
#include "runtime/table/table_check.hh"
#include "stress_support.hh"

namespace tavimo::stress {
namespace {

using testing::TempDir;
using Names = std::set<std::string>;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string content(Env& env, int fd) {
  std::string out(size_t(env.file_size(fd)), '\0');
  long got = out.empty() ? 0 : env.pread(fd, out.data(), out.size(), 0);
  out.resize(got > 0 ? size_t(got) : 0);
  return out;
}

// The files of one folder as a disk holds them: what was flushed is safe, the rest may go.
class PowerCutEnv : public EnvWrapper {
 public:
  PowerCutEnv(const std::string& folder, uint64_t cut_at, unsigned seed)
      : EnvWrapper(Env::posix()), folder_(folder), cut_at_(cut_at), rnd_(seed) {
    std::vector<std::string> names;
    target().list_dir(folder, &names);
    for (const std::string& n : names) {
      int fd = target().open(path(n), O_RDONLY);
      if (fd < 0) continue;
      uint64_t ino = target().fstat(fd).ino;
      files_[ino].durable = content(target(), fd);
      target().close(fd);
      names_[n] = ino;
    }
    durable_names_ = names_;
  }

  int open(const std::string& p, int flags) override {
    int fd = EnvWrapper::open(p, flags);
    if (fd >= 0 && inside(p)) {
      uint64_t ino = target().fstat(fd).ino;
      fds_[fd] = ino;
      if (!files_.count(ino)) files_[ino].durable = content(target(), fd);
    }
    return fd;
  }
  int create_new(const std::string& p, unsigned mode = 0666) override {
    tick();
    int fd = EnvWrapper::create_new(p, mode);
    if (fd >= 0 && inside(p)) {
      uint64_t ino = target().fstat(fd).ino;
      fds_[fd] = ino;
      files_[ino] = File{};
      dir_ops_.push_back({base(p), "", ino});
      names_[base(p)] = ino;
    }
    return fd;
  }
  void close(int fd) override {
    fds_.erase(fd);
    EnvWrapper::close(fd);
  }
  bool pwrite(int fd, const void* b, size_t n, uint64_t off) override {
    tick();
    if (auto it = fds_.find(fd); it != fds_.end())
      files_[it->second].pending.push_back({off, std::string(static_cast<const char*>(b), n), 0});
    return EnvWrapper::pwrite(fd, b, n, off);
  }
  bool truncate(int fd, uint64_t size) override {
    tick();
    if (auto it = fds_.find(fd); it != fds_.end())
      files_[it->second].pending.push_back({0, "", size + 1});
    return EnvWrapper::truncate(fd, size);
  }
  // Flushes only in the model: the disk is what cut() writes.
  bool sync(int fd) override {
    tick();
    bool ok = true;
    if (auto it = fds_.find(fd); it != fds_.end()) {
      File& f = files_[it->second];
      f.durable = content(target(), fd);
      f.pending.clear();
    }
    return ok;
  }
  bool sync_dir(const std::string& d) override {
    tick();
    bool ok = true;
    if (d == folder_) {
      durable_names_ = names_;
      dir_ops_.clear();
    }
    return ok;
  }
  bool rename_replace(const std::string& from, const std::string& to) override {
    tick();
    bool ok = EnvWrapper::rename_replace(from, to);
    if (ok && inside(from) && inside(to) && names_.count(base(from))) {
      uint64_t ino = names_[base(from)];
      dir_ops_.push_back({base(to), base(from), ino});
      names_.erase(base(from));
      names_[base(to)] = ino;
    }
    return ok;
  }
  bool remove(const std::string& p) override {
    tick();
    bool ok = EnvWrapper::remove(p);
    if (ok && inside(p)) {
      dir_ops_.push_back({"", base(p), 0});
      names_.erase(base(p));
    }
    return ok;
  }

  uint64_t ticks() const { return ticks_; }

  // The power goes: the folder is left as the disk would hold it, and the process ends.
  [[noreturn]] void cut() {
    std::map<std::string, uint64_t> names = durable_names_;
    // The folder's journal keeps its operations in order: some of the later ones made it.
    size_t kept = dir_ops_.empty() ? 0 : rnd_() % (dir_ops_.size() + 1);
    for (size_t i = 0; i < kept; ++i) {
      const DirOp& op = dir_ops_[i];
      if (!op.from.empty()) names.erase(op.from);
      if (!op.to.empty()) names[op.to] = op.ino;
    }
    std::map<uint64_t, std::string> disk;
    for (auto& [ino, f] : files_) {
      std::string bytes = f.durable;
      for (const Write& w : f.pending) {
        if (rnd_() % 2) continue;
        if (w.truncate_to) {
          bytes.resize(size_t(w.truncate_to - 1), '\0');
        } else {
          if (bytes.size() < w.offset + w.bytes.size()) bytes.resize(w.offset + w.bytes.size());
          bytes.replace(size_t(w.offset), w.bytes.size(), w.bytes);
        }
      }
      disk[ino] = std::move(bytes);
    }
    std::vector<std::string> now;
    target().list_dir(folder_, &now);
    for (const std::string& n : now) target().remove(path(n));
    for (const auto& [n, ino] : names) {
      std::ofstream out(path(n), std::ios::binary);
      out << disk[ino];
    }
    std::fflush(nullptr);
    _exit(0);
  }

 private:
  struct Write {
    uint64_t offset;
    std::string bytes;
    uint64_t truncate_to;  // a truncation to truncate_to - 1 when not 0
  };
  struct File {
    std::string durable;
    std::vector<Write> pending;
  };
  struct DirOp {
    std::string to, from;
    uint64_t ino;
  };

  void tick() {
    if (++ticks_ == cut_at_) cut();
  }
  bool inside(const std::string& p) const {
    return p.size() > folder_.size() && p.compare(0, folder_.size() + 1, folder_ + "/") == 0 &&
           p.find('/', folder_.size() + 1) == std::string::npos;
  }
  std::string base(const std::string& p) const { return p.substr(folder_.size() + 1); }
  std::string path(const std::string& n) const { return folder_ + "/" + n; }

  std::string folder_;
  uint64_t cut_at_;
  std::mt19937 rnd_;
  uint64_t ticks_ = 0;
  std::map<uint64_t, File> files_;
  std::map<int, uint64_t> fds_;
  std::map<std::string, uint64_t> names_, durable_names_;
  std::vector<DirOp> dir_ops_;
};

std::string key(const std::string& name) {
  std::string k = name;
  k.resize(16, ' ');
  return k;
}

// One copy's run of changes of every kind, the same in every round. Before each it logs the names
// that the change leaves, after COMMIT returned "done": the log holds what a user was told.
void changes(Env& env, const std::string& dbf, const std::string& ntx, const std::string& log,
             unsigned seed) {
  World w(env);
  std::ofstream out(log, std::ios::app);
  std::mt19937 rnd(seed);
  open_shared(w.table, dbf, ntx);
  Names names;
  for (w.table.go_top(); !w.table.eof(); w.table.skip()) names.insert(trim(w.table.get("NAME")));
  auto tell = [&](const char* what) {
    out << what;
    for (const std::string& n : names) out << ' ' << n;
    out << '\n' << std::flush;
  };
  // Each kind of change: add, rename, remove, a small and a large batch, pack, reindex.
  const int script[] = {0, 1, 2, 3, 0, 6, 4, 1, 5, 2, 0};
  for (int step = 0; step < int(std::size(script)); ++step) {
    const int kind = script[step];
    auto it = names.begin();
    std::advance(it, long(rnd() % names.size()));
    const std::string some = *it;
    if (kind == 0) {
      std::string n = "ADD" + std::to_string(step);
      names.insert(n);
      tell("begin");
      w.table.append_image(w.table.record_image({{"NAME", n}, {"FULLNAME", "Added"}}));
    } else if (kind == 1 || kind == 2) {
      if (!w.table.seek(key(some)) || !w.table.lock()) continue;
      names.erase(some);
      if (kind == 1) names.insert("MOVED" + std::to_string(step));
      tell("begin");
      if (kind == 1) {
        w.table.put("NAME", "MOVED" + std::to_string(step));
      } else {
        w.table.delete_record();
        w.table.put("NAME", "");
      }
    } else if (kind == 3 || kind == 6) {
      std::string images;
      for (int i = 0; i < (kind == 3 ? 5 : 300); ++i) {
        std::string n = "BATCH" + std::to_string(step) + "X" + std::to_string(i);
        names.insert(n);
        images += w.table.record_image({{"NAME", n}});
      }
      tell("begin");
      w.table.append_records(images);
    } else {
      tell("begin");
      w.table.use(dbf, true);
      w.table.set_index(ntx);
      if (kind == 4)
        w.table.pack();
      else
        w.table.index_on("name", ntx);
      w.table.use(dbf, false);
      w.table.set_index(ntx);
    }
    w.table.commit();
    w.table.unlock();
    tell("done");
  }
}

TEST(PowerLoss, WhatCommitReturnedFromIsOnDisk) {
  // The power goes at every step of the run in turn (each write, flush and rename), with a
  // different choice of what of the unflushed part survives in each sweep.
  const int sweeps = scale(1, 12);
  int rounds = 0, cut_in_change = 0;
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    for (uint64_t cut_at = 1;; ++cut_at) {
      const int round = rounds++;
      TempDir dir;
      const std::string po = dir / "po", dbf = po + "/MAILDATA.DBF", ntx = po + "/MAILUSER.NTX",
                        log = dir / "log";
      ASSERT_TRUE(std::filesystem::create_directory(po));
      std::vector<std::string> base;
      for (int i = 0; i < 40; ++i) base.push_back("BASE" + std::to_string(i));
      std::string error;
      ASSERT_TRUE(make_user_table(dbf, ntx, base, &error)) << error;
      pid_t pid = spawn([&] {
        PowerCutEnv env(po, cut_at, unsigned(round) * 7 + 3);
        changes(env, dbf, ntx, log, 1);
        return 3;  // the run ended before the power went
      });
      int status = wait_child(pid);
      if (status == 3) break;
      ASSERT_EQ(status, 0) << "round " << round;

      // The last change told done must be there; the one under way may be there or not.
      std::vector<std::string> lines;
      {
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
      }
      auto names_of = [](const std::string& line) {
        Names n;
        std::istringstream in(
            line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ')));
        for (std::string w; in >> w;) n.insert(w);
        return n;
      };
      std::vector<Names> allowed;
      for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].rfind("done", 0) == 0) {
          allowed.push_back(names_of(lines[i]));
          break;
        }
        allowed.push_back(names_of(lines[i]));
        if (i + 1 == lines.size()) cut_in_change++;
      }
      if (allowed.size() == lines.size() || lines.empty())
        allowed.push_back(Names(base.begin(), base.end()));

      // The next copy to change the table finishes what the cut left, then all is sound.
      World w;
      open_shared(w.table, dbf, ntx);
      ASSERT_TRUE(w.table.lock_appends());
      w.table.unlock_appends();
      for (const std::string& d : check_table(w.files, dbf, ntx))
        ADD_FAILURE() << "round " << round << ": " << d;
      Names now;
      int count = 0;
      for (w.table.go_top(); !w.table.eof(); w.table.skip(), ++count)
        now.insert(trim(w.table.get("NAME")));
      EXPECT_EQ(size_t(count), now.size()) << "a name twice in round " << round;
      bool match = false;
      for (const Names& a : allowed) match = match || a == now;
      EXPECT_TRUE(match) << "round " << round << ": " << now.size() << " names, not a state told";
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("power cut in the middle of a change in %d of %d rounds\n", cut_in_change, rounds);
}

}  // namespace
}  // namespace tavimo::stress
