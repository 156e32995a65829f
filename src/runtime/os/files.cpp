// The file facilities: DOS-style names on a POSIX host.
#include "runtime/os/files.hh"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>

#include "runtime/os/remote_fs.hh"

namespace tavimo {

namespace {

constexpr size_t kMemoLimit = 65500;
constexpr char kEof = 26;

bool is_sep(char c) {
  return c == '/' || c == '\\';
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// The host directory part of a host path ("." for a bare name).
std::string dir_of(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

// Splits a program name into its directory part (as typed, possibly "" or "X:") and the
// last component.
void split_last(const std::string& name, std::string* dir, std::string* last) {
  size_t cut = name.find_last_of("/\\");
  size_t drive =
      (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) ? 2
                                                                                                : 0;
  if (cut == std::string::npos || cut + 1 < drive) {
    *dir = name.substr(0, drive);
    *last = name.substr(drive);
  } else {
    *dir = name.substr(0, cut + 1);
    *last = name.substr(cut + 1);
  }
}

bool glob(const std::string& p, size_t pi, const std::string& n, size_t ni) {
  while (pi < p.size()) {
    char c = p[pi];
    if (c == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      if (pi == p.size()) return true;
      for (size_t k = ni; k <= n.size(); ++k) {
        if (glob(p, pi, n, k)) return true;
      }
      return false;
    }
    if (c == '?') {
      // A run of ? that ends the name or the extension also takes fewer characters.
      if (ni == n.size() || n[ni] == '.') {
        size_t end = pi;
        while (end < p.size() && p[end] == '?') ++end;
        if (end == p.size() || p[end] == '.') {
          pi = end;
          continue;
        }
        if (ni == n.size()) return false;
      }
      ++pi;
      ++ni;
      continue;
    }
    if (ni == n.size() || lower(c) != lower(n[ni])) return false;
    ++pi;
    ++ni;
  }
  return ni == n.size();
}

}  // namespace

bool dos_match(const std::string& pattern, const std::string& name) {
  if (glob(pattern, 0, name, 0)) return true;
  // "X.*" takes "X", which has no extension at all.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    return glob(pattern.substr(0, pattern.size() - 2), 0, name, 0);
  }
  return false;
}

int open_regular(Env& env, const std::string& host) {
  int fd = env.open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (env.fstat(fd).kind != FileInfo::Kind::kRegular) {
    env.close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {

// Tries hidden names (".tavimo-" and six random characters) with `create` until one is new.
template <typename Create>
int create_temp(std::string* name_out, Create create) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tavimo-";
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    int fd = create(name);
    if (fd >= 0) {
      *name_out = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int create_temp_beside(Env& env, const std::string& beside, std::string* temp_path, unsigned mode) {
  const std::string dir = dir_of(beside);
  std::string name;
  const int fd =
      create_temp(&name, [&](const std::string& n) { return env.create_new(join(dir, n), mode); });
  if (fd >= 0) *temp_path = join(dir, name);
  return fd;
}

int create_temp_in(Env& env, int dir, std::string* temp_name, unsigned mode) {
  return create_temp(temp_name, [&](const std::string& n) { return env.create_at(dir, n, mode); });
}

bool is_hidden_temporary(const std::string& name) {
  static const std::string prefix = ".tavimo-";
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

void Files::remove_stale_temporaries(const std::string& name, int64_t now, int64_t older_than) {
  std::string host;
  if (!host_path(name, &host)) return;
  const std::string dir = dir_of(host);
  std::vector<std::string> names;
  if (!env_.list_dir(dir, &names)) return;
  for (const std::string& n : names) {
    if (!is_hidden_temporary(n)) continue;
    const std::string path = join(dir, n);
    FileInfo info = env_.stat(path);
    if (info.kind == FileInfo::Kind::kRegular && now - info.mtime > older_than) env_.remove(path);
  }
}

bool Files::host_path(const std::string& name, std::string* host, std::string* error) {
  return resolve(name, host, error, nullptr);
}

namespace {

// Where the last two components of `name` start, looking no further left than `pos`; the
// end of the name when it has fewer.
size_t last_two_start(const std::string& name, size_t pos) {
  int seen = 0;
  size_t i = name.size(), last_two = name.size();
  while (i > pos && seen < 2) {
    while (i > pos && is_sep(name[i - 1])) --i;
    while (i > pos && !is_sep(name[i - 1])) --i;
    last_two = i;
    ++seen;
  }
  return seen < 2 ? name.size() : last_two;
}

}  // namespace

bool Files::resolve(const std::string& name, std::string* host, std::string* error, Resolved* out) {
  refused_case_twin_ = false;
  Cursor at;
  size_t pos = 0;
  if (!walk_start(name, &at.base, &pos, error)) return false;
  const int64_t walk_started = trust_ns_ > 0 ? env_.epoch_ns() : 0;
  resume_walk(name, walk_started, &at, &pos);
  // Where the last two components start: the walk up to there is kept for the next path.
  const size_t last_two = trust_ns_ > 0 ? last_two_start(name, pos) : name.size();
  Resolved r;
  while (pos < name.size()) {
    if (is_sep(name[pos])) {
      ++pos;
      continue;
    }
    if (pos == last_two && at.exists && last_two < name.size()) {
      size_t end = pos;
      while (end > 0 && is_sep(name[end - 1])) --end;
      walk_ = Walk{name.substr(0, end), at.base, at.info, at.info_known, walk_started};
    }
    // A send to many passes each recipient's folder once: its listing, taken for the twins
    // of a new mail's name, is not worth keeping.
    const bool passed_once = pos >= last_two && last_two < name.size();
    size_t end = pos;
    while (end < name.size() && !is_sep(name[end])) ++end;
    std::string comp = name.substr(pos, end - pos);
    pos = end;
    while (pos < name.size() && is_sep(name[pos])) ++pos;
    if (!step(&at, std::move(comp), pos == name.size(), passed_once, &r, error)) return false;
  }
  *host = at.base.empty() ? "." : at.base;
  if (out != nullptr) *out = r;
  return true;
}

bool Files::walk_start(const std::string& name, std::string* base, size_t* pos,
                       std::string* error) {
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    std::string var = std::string("TAVIMO_DRIVE_") + letter;
    *base = env_.getenv(var);
    if (base->empty()) {
      if (error) *error = std::string("drive ") + letter + ": is not mapped; set " + var;
      return false;
    }
    *pos = 2;
  } else if (!name.empty() && is_sep(name[0])) {
    *base = "/";
  }
  return true;
}

void Files::resume_walk(const std::string& name, int64_t now, Cursor* at, size_t* pos) {
  // While checked folders are trusted, the folders this path shares with the one walked
  // before (the office's, for every copy of a send to everybody) are taken as found then.
  if (trust_ns_ > 0 && !walk_.given.empty() && walk_.checked_at > distrusted_at_ &&
      now - walk_.checked_at < walk_trust() && name.size() > walk_.given.size() &&
      is_sep(name[walk_.given.size()]) && name.compare(0, walk_.given.size(), walk_.given) == 0) {
    at->base = walk_.host;
    *pos = walk_.given.size();
    at->info = walk_.info;
    at->info_known = walk_.info_known;
  }
}

bool Files::step(Cursor* at, std::string comp, bool is_last, bool passed_once, Resolved* r,
                 std::string* error) {
  *r = Resolved{};
  if (!at->exists) {
    r->last_known = true;  // below a missing folder
  } else if (comp == "." || comp == "..") {
    at->info_known = false;
  } else if (!look_up(at, &comp, is_last, passed_once, r, error)) {
    return false;
  }
  at->base = join(at->base, comp);
  return true;
}

bool Files::look_up(Cursor* at, std::string* comp, bool is_last, bool passed_once, Resolved* r,
                    std::string* error) {
  const std::string dir = at->base.empty() ? "." : at->base;
  FileInfo folder = at->info;
  bool have_folder = at->info_known;
  at->info_known = false;
  // The folders on the way are walked again and again; the last name is new each time.
  if (!is_last) {
    if (const std::string* kept = kept_lookup(dir, *comp, &folder, &have_folder)) {
      *comp = *kept;
      return true;
    }
  }
  stat_folder(dir, &folder, &have_folder);
  r->parent = folder;
  r->parent_known = true;
  const int64_t looked_at = env_.epoch_ns();
  Found found;
  if (!find_component(at->base, folder, *comp, !(passed_once && is_last), &found, error))
    return false;
  if (found.name.empty()) {
    at->exists = false;
    r->last_known = true;  // missing
    return true;
  }
  if (found.info_known) {
    at->info_known = found.info.kind == FileInfo::Kind::kDirectory;
    at->info = found.info;
    r->last = found.info;
    r->last_known = true;
  }
  if (!is_last && found.unique)
    lookups_.keep(dir, folder, *comp, found.name, looked_at, cache_.settle_ns(dir, folder));
  *comp = found.name;
  return true;
}

const std::string* Files::kept_lookup(const std::string& dir, const std::string& comp,
                                      FileInfo* folder, bool* have_folder) {
  LookupCache::Entry* e = lookups_.get(dir, comp);
  if (e == nullptr) return nullptr;
  const int64_t now = env_.epoch_ns();
  if (trust_ns_ > 0 && e->checked_at > distrusted_at_ &&
      now - e->checked_at < trust_for(dir, e->dev))
    return &e->found;
  stat_folder(dir, folder, have_folder);
  return LookupCache::holds(e, *folder, now) ? &e->found : nullptr;
}

void Files::stat_folder(const std::string& dir, FileInfo* folder, bool* have_folder) {
  if (*have_folder) return;
  *have_folder = true;
  if (trusted_stat(dir, folder)) return;
  // "/." follows a folder that is a symbolic link, so its own rights are seen.
  *folder = env_.stat(join(dir, "."));
  saw_folder(dir, *folder);
}

int64_t Files::trust_for(const std::string& dir, uint64_t dev) {
  if (trust_ns_ <= 0) return 0;
  return trust_remote_ns_ != trust_ns_ && cache_.on_file_server(dir, dev) ? trust_remote_ns_
                                                                          : trust_ns_;
}

int64_t Files::walk_trust() {
  // The folder the walk stopped at tells which file system the rest of it is on.
  if (walk_.info_known) return trust_for(walk_.host, walk_.info.dev);
  auto it = seen_.find(walk_.host);
  return it != seen_.end() ? trust_for(walk_.host, it->second.info.dev) : trust_ns_;
}

bool Files::trusted_stat(const std::string& dir, FileInfo* out) {
  if (trust_ns_ <= 0) return false;
  auto it = seen_.find(dir);
  if (it == seen_.end() || it->second.at <= distrusted_at_) return false;
  const int64_t now = env_.epoch_ns();
  if (now < it->second.at || now - it->second.at >= trust_for(dir, it->second.info.dev))
    return false;
  *out = it->second.info;
  return true;
}

void Files::saw_folder(const std::string& dir, const FileInfo& info) {
  if (trust_ns_ <= 0 || info.kind != FileInfo::Kind::kDirectory) return;
  // The folders on the way are few; the rest (one per recipient) go now and then.
  if (seen_.size() >= 1024) seen_.clear();
  seen_[dir] = Seen{info, env_.epoch_ns()};
}

bool Files::worth_listing(const std::string& dir) {
  if (trust_ns_ <= 0) return false;
  if (lower_case_hits_.size() >= 1024) lower_case_hits_.clear();
  // Listed at the 8th such name, and again at the 16th, 32nd, ... while a folder that changed
  // too lately is not kept.
  const uint32_t n = ++lower_case_hits_[dir];
  return n >= 8 && (n & (n - 1)) == 0;
}

namespace {

// Whether accounts other than the folder's owner may create entries in it (group bits stand
// for ACL entries too).
bool open_to_others(const FileInfo& folder) {
  return folder.kind == FileInfo::Kind::kDirectory && (folder.mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string lower_case(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

}  // namespace

bool Files::find_component(const std::string& base, const FileInfo& folder, const std::string& comp,
                           bool keep, Found* out, std::string* error) {
  const std::string dir = base.empty() ? "." : base;
  std::vector<std::string> names;
  out->unique = true;
  // Where others may create entries the listing is needed for the twins anyway, and it also
  // tells whether the exact name is there (a new mail file's name is not, every time).
  const bool open = open_to_others(folder);
  // A private folder's listing is kept only where it was needed (see worth_listing).
  bool listed = false;
  if (!open) {
    listed = trust_ns_ > 0 && cache_.kept_matches(dir, folder, comp, &names);
  } else if (!cache_.kept_matches(dir, folder, comp, &names) &&
             !spell_out(base, folder, comp, &names)) {
    listed = cache_.matches(dir, folder, comp, &names, keep);
  } else {
    listed = true;
  }
  FileInfo exact;
  if (!listed || std::find(names.begin(), names.end(), comp) != names.end())
    exact = env_.stat(join(base, comp));
  if (exact.kind != FileInfo::Kind::kMissing) {
    out->name = comp;
    out->info = exact;
    out->info_known = true;
    // Where nobody else may create entries, nobody planted a case twin.
    if (!open) return true;
    if (!listed) {
      out->unique = false;  // not listed, so not known to be alone
      return true;
    }
  } else {
    out->name.clear();
    if (!open) {
      // The common case of an upper-case path over lower-case folders, without listing.
      const std::string low = lower_case(comp);
      if (low != comp && (!listed || std::find(names.begin(), names.end(), low) != names.end())) {
        const FileInfo info = env_.stat(join(base, low));
        if (info.kind != FileInfo::Kind::kMissing) {
          out->name = low;
          out->info = info;
          out->info_known = true;
          if (!listed && worth_listing(dir)) cache_.matches(dir, folder, comp, &names);
          return true;
        }
      }
      if (!listed && !cache_.matches(dir, folder, comp, &names, keep)) return true;
    } else if (!listed) {
      return true;
    }
    if (names.empty()) return true;
    out->name = *std::min_element(names.begin(), names.end());
    if (names.size() == 1) return true;
  }
  if (names.size() <= 1) return true;
  out->unique = false;
  // Names that differ only in case, in a folder others may write: take one only when they
  // all belong to one account, so nobody captures another's files by planting a twin.
  uint32_t owner =
      exact.kind != FileInfo::Kind::kMissing ? exact.uid : env_.stat(join(base, out->name)).uid;
  for (const std::string& n : names) {
    if (n == out->name) continue;
    FileInfo twin = env_.stat(join(base, n));
    if (twin.kind != FileInfo::Kind::kMissing && twin.uid != owner) {
      refused_case_twin_ = true;
      if (error) {
        *error = "the names " + out->name + " and " + n + " in " + dir +
                 " differ only in case and belong to different accounts; remove the one that "
                 "does not belong there";
      }
      return false;
    }
  }
  return true;
}

bool Files::spell_out(const std::string& base, const FileInfo& folder, const std::string& comp,
                      std::vector<std::string>* names) {
  // Reading a folder costs by its size, asking for a name does not: a mail folder of thousands
  // of saved messages is read in milliseconds, while a new message's name ("C0745296.NEW") has
  // 16 spellings. Up to a few blocks of names, reading is cheaper, and on a file server, where
  // every name asked is a round trip, up to many more.
  const std::string dir = base.empty() ? "." : base;
  if (folder.size < kSpellFrom) return false;
  // Only where the folder would be read: a sender who may only drop files into another's
  // mail folder looks for the exact name alone, as ever.
  const uint32_t self = env_.user_id();
  if (self != 0 && self != folder.uid && (folder.mode & (S_IRGRP | S_IROTH)) == 0) return false;
  if (folder.size < kSpellRemoteFrom && cache_.on_file_server(dir, folder.dev)) return false;
  std::vector<size_t> letters;
  for (size_t i = 0; i < comp.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(comp[i]))) letters.push_back(i);
  if (letters.size() > kMaxSpelledLetters) return false;
  names->clear();
  // A copy is then written through a folder opened afresh, not one a listing left open.
  if (const int fd = cache_.take_open(dir); fd >= 0) env_.close(fd);
  std::string spelling = comp;
  for (uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
    for (size_t k = 0; k < letters.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(comp[letters[k]]);
      spelling[letters[k]] = static_cast<char>((mask >> k) & 1 ? std::toupper(c) : std::tolower(c));
    }
    if (env_.stat(join(base, spelling)).kind != FileInfo::Kind::kMissing)
      names->push_back(spelling);
  }
  return true;
}

std::string Files::host(const std::string& name) {
  std::string h;
  return host_path(name, &h) ? h : name;
}

bool Files::file(const std::string& pattern) {
  std::string dir, last;
  split_last(pattern, &dir, &last);
  if (last.find_first_of("*?") != std::string::npos) return adir(pattern, nullptr, 0) > 0;
  std::string h;
  if (last.empty() || !host_path(pattern, &h)) return false;
  FileInfo info = env_.stat(h);
  if (info.kind == FileInfo::Kind::kSymlink) {
    // A named file may be a link (a post office's table linked into a user's folder); only
    // scans leave links out.
    struct stat st;
    return ::stat(h.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  return info.kind == FileInfo::Kind::kRegular;
}

int Files::adir(const std::string& pattern, std::vector<DirEntry>* out, int max) {
  if (out) out->clear();
  std::string dir, last;
  split_last(pattern, &dir, &last);
  std::string hdir;
  if (last.empty() || !host_path(dir, &hdir)) return 0;
  std::vector<std::string> names;
  if (!env_.list_dir(hdir, &names)) return 0;
  int count = 0;
  for (const auto& n : names) {
    if (n.empty() || n[0] == '.' || !dos_match(last, n)) continue;
    FileInfo info = env_.stat(join(hdir, n));
    if (info.kind != FileInfo::Kind::kRegular) continue;
    ++count;
    if (out && static_cast<int>(out->size()) < max) {
      out->push_back({n, info.size, info.mtime, info.dev, info.ino});
    }
  }
  return count;
}

void Files::erase(const std::string& name) {
  std::string h;
  if (!host_path(name, &h)) return;
  if (env_.stat(h).kind == FileInfo::Kind::kDirectory) return;
  env_.remove(h);
}

bool Files::rename(const std::string& from, const std::string& to) {
  std::string hf, ht;
  if (!host_path(from, &hf) || !host_path(to, &ht)) return false;
  if (env_.stat(hf).kind == FileInfo::Kind::kMissing) return false;
  return env_.rename_noreplace(hf, ht);
}

bool Files::copy(const std::string& from, const std::string& to, unsigned mode) {
  auto where = [&] { return this->where ? this->where() : ErrorWhere{"<startup>", 0}; };
  int src = -1;
  std::string hf;
  while (true) {
    if (host_path(from, &hf)) src = open_regular(env_, hf);
    if (src >= 0) break;
    if (!errors_->open_error(where().raised(), "COPY FILE", from, false)) return false;
  }
  std::string ht, temp;
  int dst = -1;
  while (true) {
    if (host_path(to, &ht)) dst = create_temp_beside(env_, ht, &temp, mode);
    if (dst >= 0) break;
    if (!errors_->open_error(where().raised(), "COPY FILE", to, false)) {
      env_.close(src);
      return false;
    }
  }
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  uint64_t offset = 0;
  while (true) {
    long n = env_.pread(src, buf.data(), buf.size(), offset);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!env_.pwrite(dst, buf.data(), static_cast<size_t>(n), offset)) {
      ok = false;
      break;
    }
    offset += static_cast<uint64_t>(n);
  }
  env_.close(src);
  if (ok) ok = env_.sync(dst);
  env_.close(dst);
  if (ok) ok = env_.rename_replace(temp, ht);
  if (!ok) env_.remove(temp);
  return ok;
}

std::string Files::memoread(const std::string& name) {
  std::string h;
  if (!host_path(name, &h)) return "";
  int fd = open_regular(env_, h);
  if (fd < 0) return "";
  std::string text = memoread_fd(fd);
  env_.close(fd);
  return text;
}

std::string Files::memoread_fd(int fd) {
  uint64_t size = env_.file_size(fd);
  if (size > 0) {
    char last = 0;
    if (env_.pread(fd, &last, 1, size - 1) == 1 && last == kEof) --size;
  }
  std::string text(static_cast<size_t>(std::min<uint64_t>(size, kMemoLimit)), '\0');
  size_t got = 0;
  while (got < text.size()) {
    long n = env_.pread(fd, text.data() + got, text.size() - got, got);
    if (n < 0) return "";
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

bool Files::memowrit(const std::string& name, const std::string& text, unsigned mode,
                     const BeforePublish& before) {
  Staged file;
  return write_hidden(name, text, mode, before, false, &file) && publish(&file);
}

bool Files::stage(const std::string& name, const std::string& text, unsigned mode,
                  const BeforePublish& before, Staged* out) {
  return write_hidden(name, text, mode, before, true, out);
}

Files::~Files() {
  for (const Orphan& o : orphans_) env_.close(o.dir);
}

void Files::remove_orphans() {
  std::erase_if(orphans_, [&](const Orphan& o) {
    if (!env_.remove_at(o.dir, o.name) && server_not_answering(errno)) return false;
    env_.close(o.dir);
    return true;
  });
}

bool Files::write_hidden(const std::string& name, const std::string& text, unsigned mode,
                         const BeforePublish& before, bool start_sync, Staged* out) {
  if (!orphans_.empty()) remove_orphans();
  std::string h;
  Resolved r;
  if (!resolve(name, &h, nullptr, &r)) return false;
  const FileInfo::Kind kind = r.last_known ? r.last.kind : env_.stat(h).kind;
  if (kind != FileInfo::Kind::kMissing) {
    errno = EEXIST;
    return false;
  }
  // The folder is opened once, and the file created, published and (on failure) removed
  // relative to it: on a file server every path given is walked again, a round trip for each
  // folder on the way, and so the copy also stays in the folder it was checked in.
  const size_t slash = h.rfind('/');
  out->leaf = slash == std::string::npos ? h : h.substr(slash + 1);
  out->dir = cache_.take_open(dir_of(h));
  if (out->dir >= 0) remove_stale_listed(out->dir);
  if (out->dir < 0) out->dir = env_.open(dir_of(h), O_PATH | O_DIRECTORY);
  out->fd = out->dir < 0 ? -1 : create_temp_in(env_, out->dir, &out->temp, mode);
  if (out->fd < 0) return abandon(out);
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes += text;
  bytes += kEof;
  bool ok = env_.pwrite(out->fd, bytes.data(), bytes.size(), 0);
  if (ok && before) {
    const FileInfo folder = r.parent_known ? r.parent : env_.fstat(out->dir);
    ok = before(out->fd, folder);
  }
  if (!ok) return abandon(out);
  if (start_sync) env_.start_sync(out->fd);
  return true;
}

bool Files::publish(Staged* file) {
  if (!env_.sync(file->fd)) return abandon(file);
  env_.close(file->fd);
  file->fd = -1;
  if (!env_.rename_at(file->dir, file->temp, file->dir, file->leaf)) return abandon(file);
  env_.close(file->dir);
  *file = Staged{};
  return true;
}

void Files::remove_stale_listed(int dir) {
  const int64_t now = env_.epoch_ns() / 1'000'000'000;
  for (const std::string& n : cache_.hidden_listed()) {
    const FileInfo info = env_.stat_at(dir, n);
    if (info.kind == FileInfo::Kind::kRegular && now - info.mtime > kStaleTemporarySeconds)
      env_.remove_at(dir, n);
  }
}

bool Files::abandon(Staged* file) {
  const int saved = errno;
  if (file->fd >= 0) env_.close(file->fd);
  if (file->dir >= 0) {
    if (!file->temp.empty() && !env_.remove_at(file->dir, file->temp) &&
        server_not_answering(errno) && orphans_.size() < kMaxOrphans) {
      // Kept to be removed once the server answers again; the folder stays open for it.
      orphans_.push_back(Orphan{file->dir, file->temp});
      file->dir = -1;
    }
    if (file->dir >= 0) env_.close(file->dir);
  }
  *file = Staged{};
  recheck_folders();
  errno = saved;
  return false;
}

}  // namespace tavimo
