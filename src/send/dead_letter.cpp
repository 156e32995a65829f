#include "send/dead_letter.hh"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "runtime/os/env.hh"
#include "runtime/widgets/memoedit.hh"

namespace tavimo {

namespace {

constexpr unsigned kDeadLetterMode = 0600;

// The text as a Unix file holds it: LF line ends, and an empty line before the next one.
std::string unix_text(const std::string& text) {
  std::string out;
  const std::string hard = hardcr(text);
  out.reserve(hard.size() + 2);
  for (size_t i = 0; i < hard.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays.
    if (hard[i] == '\r' && i + 1 < hard.size() && hard[i + 1] == '\n') continue;
    out += hard[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  // "Hi" becomes "Hi", LF, LF.
  return out + "\n";
}

// The file to append to, open for writing; -1 with errno.
int open_dead_letter(Env& env, const std::string& path) {
  const int fd = env.create_new(path, kDeadLetterMode);
  if (fd >= 0 || errno != EEXIST) return fd;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO without a reader from blocking
  // the open.
  const int old = env.open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (old < 0) return -1;
  // The open descriptor is examined, not the path, so the file checked is the file written.
  const FileInfo info = env.fstat(old);
  if (info.kind != FileInfo::Kind::kRegular || info.uid != env.user_id() ||
      !env.set_mode(old, kDeadLetterMode)) {
    env.close(old);
    errno = EPERM;
    return -1;
  }
  return old;
}

// Appends `bytes` to $HOME/dead.letter; false with `*error` (the path's reason, or that HOME
// names no folder). `*path` receives the file's path.
bool append_dead_letter(Env& env, const std::string& bytes, std::string* path, std::string* error) {
  const std::string home = env.getenv("HOME");
  if (home.empty()) {
    *error = "HOME names no folder for dead.letter";
    return false;
  }
  *path = (home.back() == '/' ? home : home + "/") + "dead.letter";
  const int fd = open_dead_letter(env, *path);
  bool ok = fd >= 0;
  if (ok) {
    ok = env.write(fd, bytes.data(), bytes.size()) && env.sync(fd);
    const int saved = errno;
    env.close(fd);
    errno = saved;
  }
  if (!ok) *error = *path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

std::string keep_dead_letter(Env& env, const std::string& text) {
  std::string path, error;
  if (append_dead_letter(env, unix_text(text), &path, &error))
    return "tavimo: the message being written was kept in " + path;
  if (path.empty()) return "tavimo: the message being written is lost: " + error;
  return "tavimo: the message being written could not be kept in " + error;
}

std::string keep_unserved_letter(Env& env, const std::string& text,
                                 const std::vector<std::string>& not_served) {
  std::string names;
  for (const std::string& n : not_served) names += (names.empty() ? "" : ", ") + n;
  std::string path, error;
  if (append_dead_letter(env, "Not sent to: " + names + "\n" + unix_text(text), &path, &error))
    return "The message is kept in " + path + ".";
  if (path.empty()) return "The message is not kept: " + error + ".";
  return "The message could not be kept in " + error + ".";
}

}  // namespace tavimo
