/*
 * Turns the memo text into LF lines, appends it to dead.letter in the home folder and returns a
 * sentence with the outcome. Failures travel in errno from the opening, writing or syncing step to
 * that sentence, so nothing may overwrite it on the way.
 */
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

}  // namespace

std::string keep_dead_letter(Env& env, const std::string& text) {
  const std::string home = env.getenv("HOME");
  if (home.empty())
    return "tavimo: the message being written is lost: HOME names no folder for dead.letter";
  const std::string path = (home.back() == '/' ? home : home + "/") + "dead.letter";
  const int fd = open_dead_letter(env, path);
  bool ok = fd >= 0;
  if (ok) {
    const std::string bytes = unix_text(text);
    ok = env.write(fd, bytes.data(), bytes.size()) && env.sync(fd);
    // Closing may change errno, which the message below still needs.
    const int saved = errno;
    env.close(fd);
    errno = saved;
  }
  if (ok) return "tavimo: the message being written was kept in " + path;
  return "tavimo: the message being written could not be kept in " + path + ": " +
         std::strerror(errno);
}

}  // namespace tavimo
