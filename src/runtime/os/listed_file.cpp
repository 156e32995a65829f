/*
 * Opens the folder, compares the entry's stat with the recorded device and inode, and then acts by
 * name relative to that same descriptor, so renaming the folder's path in between does not
 * redirect the action. The checks share state_in(), whose result is passed straight back unless it
 * is kDone. Folder descriptors are closed on every return through Fd, while the one from
 * open_listed() goes to the caller.
 */
#include "runtime/os/listed_file.hh"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <vector>

#include "runtime/os/files.hh"

namespace tavimo {

namespace {

// Holds an open's result before it is checked, since a negative descriptor is not closed. Must not
// be copied: both copies would close the same number.
struct Fd {
  Env& env;
  int fd;
  ~Fd() {
    if (fd >= 0) env.close(fd);
  }
};

// The device counts too, because inode numbers are unique only within one file system.
bool same_file(const FileInfo& info, const ListedFile& f) {
  return info.kind == FileInfo::Kind::kRegular && info.dev == f.dev && info.ino == f.ino;
}

EntryResult state_in(Env& env, int dir, const ListedFile& f) {
  FileInfo info = env.stat_at(dir, f.name);
  if (info.kind == FileInfo::Kind::kMissing) return EntryResult::kGone;
  return same_file(info, f) ? EntryResult::kDone : EntryResult::kChanged;
}

// "/a" gives "/" and "a", "a/b/c" gives "a/b" and "c", and a bare "c" gives "." and "c".
void split(const std::string& host, std::string* dir, std::string* last) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *last = host;
  } else {
    *dir = slash == 0 ? "/" : host.substr(0, slash);
    *last = host.substr(slash + 1);
  }
}

// A new hidden file in the folder, named as the scans' sweep of stale temporaries expects.
int create_hidden(Env& env, int dir, unsigned mode, std::string* name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = ".tavimo-";
    for (int i = 0; i < 6; ++i) *name += kChars[rng() % (sizeof kChars - 1)];
    const int fd = env.create_at(dir, *name, mode);
    // Only a name already taken is worth another try. Any other error returns at once, and after
    // 100 collisions errno is still EEXIST.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int open_folder(Env& env, const std::string& host_dir) {
  // A relative path starts at the working directory, and an empty one yields that directory
  // itself.
  const bool absolute = !host_dir.empty() && host_dir[0] == '/';
  int fd = env.open(absolute ? "/" : ".", O_PATH | O_DIRECTORY);
  if (fd < 0) return -1;
  const uint32_t self = env.user_id();
  size_t pos = 0;
  while (pos < host_dir.size()) {
    // Repeated and trailing slashes are skipped: "/a//b/" visits "a", then "b".
    if (host_dir[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = host_dir.find('/', pos);
    if (end == std::string::npos) end = host_dir.size();
    const std::string comp = host_dir.substr(pos, end - pos);
    pos = end;
    if (comp == ".") continue;
    FileInfo info = env.stat_at(fd, comp);
    const bool link = info.kind == FileInfo::Kind::kSymlink;
    if (link && info.uid != 0 && info.uid != self) {
      env.close(fd);
      errno = ELOOP;
      return -1;
    }
    // A component that was no link at the stat is opened with O_NOFOLLOW, so a link put there
    // since fails the open instead of escaping the owner check.
    int next = env.open_at(fd, comp, O_PATH | O_DIRECTORY | (link ? 0 : O_NOFOLLOW));
    // Closing the parent may overwrite errno, which the caller needs from the failed open.
    int saved = errno;
    env.close(fd);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    fd = next;
  }
  return fd;
}

EntryResult listed_state(Env& env, const ListedFile& f) {
  Fd dir{env, open_folder(env, f.dir)};
  if (dir.fd < 0) return EntryResult::kFailed;
  return state_in(env, dir.fd, f);
}

int open_listed(Env& env, const ListedFile& f, EntryResult* result) {
  Fd dir{env, open_folder(env, f.dir)};
  if (dir.fd < 0) {
    *result = EntryResult::kFailed;
    return -1;
  }
  *result = state_in(env, dir.fd, f);
  if (*result != EntryResult::kDone) return -1;
  // Whatever was swapped in after the look, the flags keep the open from following a link or
  // waiting for a FIFO's writer, and the descriptor is checked once more.
  int fd = env.open_at(dir.fd, f.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *result = errno == ELOOP || errno == ENXIO ? EntryResult::kChanged : EntryResult::kFailed;
    return -1;
  }
  // The name may have changed hands between the stat and the open, but the descriptor stays bound
  // to one file, so this check settles it.
  if (!same_file(env.fstat(fd), f)) {
    env.close(fd);
    *result = EntryResult::kChanged;
    return -1;
  }
  return fd;
}

EntryResult remove_listed(Env& env, const ListedFile& f) {
  Fd dir{env, open_folder(env, f.dir)};
  if (dir.fd < 0) return EntryResult::kFailed;
  EntryResult state = state_in(env, dir.fd, f);
  if (state != EntryResult::kDone) return state;
  return env.remove_at(dir.fd, f.name) ? EntryResult::kDone : EntryResult::kFailed;
}

EntryResult rename_listed(Files& files, const ListedFile& f, const std::string& to) {
  Env& env = files.env();
  std::string host;
  if (!files.host_path(to, &host)) {
    errno = ENOENT;
    return EntryResult::kFailed;
  }
  Fd from{env, open_folder(env, f.dir)};
  if (from.fd < 0) return EntryResult::kFailed;
  EntryResult state = state_in(env, from.fd, f);
  if (state != EntryResult::kDone) return state;
  std::string to_dir, to_name;
  split(host, &to_dir, &to_name);
  Fd dest{env, open_folder(env, to_dir)};
  if (dest.fd < 0) return EntryResult::kFailed;
  return env.rename_at(from.fd, f.name, dest.fd, to_name) ? EntryResult::kDone
                                                          : EntryResult::kFailed;
}

EntryResult replace_listed(Env& env, ListedFile* f, const std::function<bool(int fd)>& fill,
                           unsigned mode, int64_t mtime_ns) {
  Fd dir{env, open_folder(env, f->dir)};
  if (dir.fd < 0) return EntryResult::kFailed;
  EntryResult state = state_in(env, dir.fd, *f);
  if (state != EntryResult::kDone) return state;
  std::string temp;
  // Created in the entry's own folder, so the swap stays within one directory.
  Fd out{env, create_hidden(env, dir.fd, mode, &temp)};
  if (out.fd < 0) return EntryResult::kFailed;
  // Removes the hidden file while keeping the errno of the step that failed.
  auto fail = [&](EntryResult r) {
    const int saved = errno;
    env.remove_at(dir.fd, temp);
    errno = saved;
    return r;
  };
  // The time is set after the writing, which would move it, and the sync comes last so that
  // contents and time are flushed before the entry's name leads to them.
  if (!fill(out.fd) || !env.set_mtime(out.fd, mtime_ns) || !env.sync(out.fd))
    return fail(EntryResult::kFailed);
  const bool swapped = env.exchange_at(dir.fd, temp, f->name);
  if (swapped) {
    // The hidden name now holds what was at the entry: it must be the listed file.
    if (!same_file(env.stat_at(dir.fd, temp), *f)) {
      // Swapping again puts the other file back under its name and leaves the new one under the
      // hidden name, where fail() removes it.
      env.exchange_at(dir.fd, temp, f->name);
      return fail(EntryResult::kChanged);
    }
  } else {
    // These errors mean that swapping is not supported here; others are real failures and end the
    // attempt.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return fail(EntryResult::kFailed);
    state = state_in(env, dir.fd, *f);
    if (state != EntryResult::kDone) return fail(state);
    if (!env.replace_at(dir.fd, temp, f->name)) return fail(EntryResult::kFailed);
  }
  // Read from the descriptor, not the name, which could already hold another file.
  const FileInfo made = env.fstat(out.fd);
  // After the fallback rename the hidden name no longer exists, so only a swap leaves something to
  // remove.
  if (swapped) env.remove_at(dir.fd, temp);  // the old file
  f->dev = made.dev;
  f->ino = made.ino;
  return EntryResult::kDone;
}

}  // namespace tavimo
