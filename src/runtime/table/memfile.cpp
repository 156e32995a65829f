// The xBase memory-file layout: per variable a 32-byte header (11-byte name with NUL padding,
// type letter, 4 reserved bytes, length, decimals, 14 reserved bytes), then the value; one
// byte 26 ends the file.
#include "runtime/table/memfile.hh"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "runtime/os/files.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

constexpr size_t kHeader = 32;
constexpr size_t kNameBytes = 11;
constexpr uint64_t kMaxFile = 16 * 1024 * 1024;  // far beyond any settings file

// At most 10 characters, so the 11-byte name slot always ends in a NUL.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() >= kNameBytes) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

// The whole file is built in memory first, so an invalid name or an oversized value fails with
// EINVAL before any file is touched.
bool save_memfile(Env& env, const std::string& host_path, const std::vector<MemVar>& vars) {
  std::string bytes;
  for (const auto& v : vars) {
    std::string name = upper(v.name);
    // Counts the closing NUL and must fit two bytes. A value of 300 characters has length 301,
    // stored as 0x2D and 0x01.
    size_t len = v.value.size() + 1;
    if (!valid_name(name) || len > 0xFFFF) {
      errno = EINVAL;
      return false;
    }
    char header[kHeader];
    std::memset(header, 0, sizeof header);
    std::memcpy(header, name.data(), name.size());
    header[11] = 'C';
    header[16] = static_cast<char>(len & 0xFF);
    header[17] = static_cast<char>(len >> 8);
    bytes.append(header, sizeof header);
    bytes += v.value;
    bytes += '\0';
  }
  bytes += '\x1a';

  std::string temp;
  int fd = create_temp_beside(env, host_path, &temp);
  if (fd < 0) return false;
  // The data is synced before the rename, so the target's name never passes to a file whose
  // contents were not yet written out.
  bool ok = env.pwrite(fd, bytes.data(), bytes.size(), 0) && env.sync(fd);
  env.close(fd);
  if (ok) ok = env.rename_replace(temp, host_path);
  if (!ok) {
    // Removing the temporary file may change errno, and the caller needs the reason for the first
    // failure.
    int saved = errno;
    env.remove(temp);
    errno = saved;
  }
  return ok;
}

// Returns whatever could be read: nothing when the file does not open, and the entries before the
// damage when it is cut short.
std::vector<MemVar> load_memfile(Env& env, const std::string& host_path) {
  std::vector<MemVar> vars;
  int fd = env.open(host_path, O_RDONLY);
  if (fd < 0) return vars;
  uint64_t size = env.file_size(fd);
  if (size > kMaxFile) size = kMaxFile;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the end or an error.
  while (got < bytes.size()) {
    long n = env.pread(fd, bytes.data() + got, bytes.size() - got, got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  env.close(fd);
  bytes.resize(got);

  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 0;
  while (pos + kHeader <= bytes.size() && b[pos] != 0x1A) {
    const unsigned char* h = b + pos;
    size_t name_len = 0;
    while (name_len < kNameBytes && h[name_len] != 0) ++name_len;
    std::string name = upper(std::string(reinterpret_cast<const char*>(h), name_len));
    // Other xBase tools set the high bit of the type letter.
    char type = static_cast<char>(h[11] & 0x7F);
    size_t len;
    switch (type) {
      case 'C':
        // Other types have a fixed size here and ignore these length bytes.
        len = h[16] | (static_cast<size_t>(h[17]) << 8);
        break;
      case 'N':
      case 'D':
        len = 8;
        break;
      case 'L':
        len = 1;
        break;
      default:
        return vars;  // nothing tells where the next entry starts
    }
    // Cannot wrap below zero, as the loop condition ensures a full header.
    if (len > bytes.size() - pos - kHeader) break;
    const char* value = bytes.data() + pos + kHeader;
    // Entries of other types are stepped over, not returned.
    if (type == 'C' && len > 0 && valid_name(name) && name_len < kNameBytes) {
      // The closing NUL is dropped if present.
      size_t text_len = value[len - 1] == '\0' ? len - 1 : len;
      vars.push_back({name, std::string(value, text_len)});
    }
    pos += kHeader + len;
  }
  return vars;
}

}  // namespace tavimo
