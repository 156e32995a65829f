/*
 * Names, recognises, lists and reads the message files of a Maildir. list_maildir checks the
 * folder with is_maildir, then gathers paths from new/ and cur/ and takes the read flag from the
 * file name through maildir_seen. The content is fetched separately with read_regular_file, so a
 * listed file may be gone by then; that shows as false with errno set.
 */
#include "mail/maildir.hh"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/os/files.hh"

namespace tavimo {

std::string maildir_name(int64_t date, uint64_t sequence, const std::string& hash,
                         const std::string& host) {
  std::string h;
  for (char c : host.empty() ? std::string("tavimo") : host) {
    // "/" and ":" cannot stand in the name, nor anything that would make it hidden or odd.
    h += (c == '/' || c == ':' || c == '\\' || static_cast<unsigned char>(c) <= ' ') ? '_' : c;
  }
  // Date 1700000000, sequence 3 and host "a:b" give "1700000000.M3H", up to 16 characters of the
  // hash, then ".a_b". A negative date becomes 0.
  return std::to_string(date < 0 ? 0 : date) + ".M" + std::to_string(sequence) + "H" +
         hash.substr(0, 16) + "." + h;
}

bool maildir_seen(const std::string& name) {
  // Only letters after the last ":2," count as flags: "S1:2,F" is unread, "S1:2,FS" is read.
  const size_t info = name.rfind(":2,");
  if (info == std::string::npos) return false;
  return name.find('S', info + 3) != std::string::npos;
}

bool is_maildir(Env& env, const std::string& dir) {
  return env.stat(dir + "/new").kind == FileInfo::Kind::kDirectory &&
         env.stat(dir + "/cur").kind == FileInfo::Kind::kDirectory;
}

bool list_maildir(Env& env, const std::string& dir, std::vector<MaildirFile>* out,
                  std::string* error) {
  out->clear();
  if (!is_maildir(env, dir)) {
    *error = dir + " is no Maildir (it has no folders new and cur)";
    return false;
  }
  for (const char* sub : {"new", "cur"}) {
    const std::string folder = dir + "/" + sub;
    std::vector<std::string> names;
    if (!env.list_dir(folder, &names)) {
      *error = "cannot list " + folder + ": " + std::strerror(errno);
      return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (n.empty() || n[0] == '.') continue;
      const std::string path = folder + "/" + n;
      if (env.stat(path).kind != FileInfo::Kind::kRegular) continue;
      // The flag counts only in cur/; a file in new/ is unread whatever its name says.
      out->push_back({path, std::string(sub) == "cur" && maildir_seen(n)});
    }
  }
  return true;
}

bool read_regular_file(Env& env, const std::string& path, std::string* out) {
  out->clear();
  // As open_regular, with the size from the same look at the file.
  int fd = env.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  // The kind is checked on the open descriptor, so the file tested is the file read. EINVAL is
  // what read_mailbox turns into "not a file or folder".
  const FileInfo info = env.fstat(fd);
  if (info.kind != FileInfo::Kind::kRegular) {
    env.close(fd);
    errno = EINVAL;
    return false;
  }
  // If the size is 100 and the file grows to 150, the first reads fill 100 bytes and `more` brings
  // the other 50. If it shrinks, the resize after the loop cuts the unused tail.
  out->resize(static_cast<size_t>(info.size));
  uint64_t got = 0;
  char more[16384];
  for (;;) {
    // The size first, then whatever the file grew by meanwhile.
    const bool sized = got < out->size();
    const long n = sized ? env.pread(fd, out->data() + got, out->size() - got, got)
                         : env.pread(fd, more, sizeof more, got);
    if (n < 0) {
      const int saved = errno;
      env.close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    if (!sized) out->append(more, static_cast<size_t>(n));
    got += static_cast<uint64_t>(n);
  }
  out->resize(static_cast<size_t>(got));
  env.close(fd);
  return true;
}

}  // namespace tavimo
