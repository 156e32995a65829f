#include "deliver/seen_messages.hh"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavimo::deliver {

namespace {

constexpr size_t kMaxKey = 300;

std::string hex(uint64_t v, int digits) {
  // Room for the 16 digits of a 64-bit value and the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// A mail name as a folder name: letters, digits, '.', '_' and '-' kept, every other byte
// %XX, so that no name can climb out of the state folder.
std::string folder_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // A '.' is plain only after the first byte, so ".." becomes "%2e." and "a/b" becomes "a%2fb".
    // '%' is itself escaped, which keeps different names in different logs.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%' + hex(c, 2);
    }
  }
  return out.empty() ? "%" : out;
}

bool make_folder(Env& env, const std::string& path) {
  if (env.make_dir(path, 0700)) return true;
  // A folder left by an earlier run is fine; anything else of that name is not.
  return errno == EEXIST && env.stat(path).kind == FileInfo::Kind::kDirectory;
}

std::string read_all(Env& env, int fd) {
  std::string text(env.fstat(fd).size, '\0');
  size_t got = 0;
  // A read may return less than asked. On an error or an early end, the text is cut to what
  // arrived.
  while (got < text.size()) {
    const long n = env.pread(fd, text.data() + got, text.size() - got, got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

struct Line {
  int64_t seconds = 0;
  char state = 0;
  std::string key, path;
  uint64_t sum = 0, size = 0;
};

bool parse(std::string_view l, Line* out) {
  std::string fields[5];
  // Five fields end at a blank and the rest of the line is the path, which may therefore hold
  // blanks itself. The key may not.
  for (auto& f : fields) {
    const size_t sp = l.find(' ');
    if (sp == std::string_view::npos) return false;
    f = std::string(l.substr(0, sp));
    l.remove_prefix(sp + 1);
  }
  if (fields[1].size() != 1) return false;
  char* end = nullptr;
  out->seconds = std::strtoll(fields[0].c_str(), &end, 10);
  out->state = fields[1][0];
  out->key = fields[2];
  out->sum = std::strtoull(fields[3].c_str(), &end, 16);
  out->size = std::strtoull(fields[4].c_str(), &end, 10);
  out->path = std::string(l);
  return true;
}

template <typename F>
void each_line(const std::string& text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by a crash
    Line l;
    // Passes the line's start and the offset just past its newline, so a caller can copy it whole.
    // Malformed lines are skipped.
    if (parse(std::string_view(text).substr(start, end - start), &l)) f(l, start, end + 1);
    start = end + 1;
  }
}

}  // namespace

uint64_t checksum(std::string_view bytes) {
  // The multiplication wraps modulo 2^64 by design. The results are stored in the logs, so another
  // formula would no longer match the intents already written.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string message_key(const std::string& message_id, std::string_view raw) {
  std::string key;
  // Blanks must go because they separate the fields of a log line.
  for (unsigned char c : message_id)
    if (c > 0x20 && c != 0x7F && key.size() < kMaxKey) key += static_cast<char>(c);
  if (!key.empty()) return key;
  return "sum:" + hex(checksum(raw), 16);
}

SeenRecord::~SeenRecord() {
  if (fd_ >= 0) env_.close(fd_);  // closing the descriptor releases its lock
}

bool SeenRecord::open(const std::string& dir, const std::string& name, const std::string& key,
                      int64_t deadline_ns, std::string* error) {
  key_ = key;
  if (!make_folder(env_, dir)) {
    *error = "cannot make the state folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  path_ = dir + "/" + folder_name(name);
  fd_ = env_.open(path_, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0 && errno == ENOENT) {
    fd_ = env_.create_new(path_, 0600);
    if (fd_ < 0 && errno == EEXIST) fd_ = env_.open(path_, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd_ < 0 || env_.fstat(fd_).kind != FileInfo::Kind::kRegular) {
    *error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  deadline_ns_ = deadline_ns;
  // The message's own lock, held to the end: another delivery of the same message waits and
  // then finds it delivered. Deliveries of other messages to the same user go on beside it.
  key_lock_ = 1 + (checksum(key) & 0x3fffffff);
  if (!wait_lock(key_lock_, error) || !hold_log(error)) return false;
  rewrite_if_large(env_.epoch_ns() / 1000000000);
  release_log();
  return true;
}

bool SeenRecord::wait_lock(uint64_t offset, std::string* error) {
  // The log's holders keep it for some microseconds (a burst to one user takes it several
  // times a delivery), a message's for a whole delivery: the pause starts short and grows.
  int pause_us = 20;
  while (!env_.lock(fd_, offset, 1, true, false)) {
    if (env_.epoch_ns() >= deadline_ns_) {
      *error = path_ + " stays locked by another delivery";
      return false;
    }
    env_.sleep_us(pause_us);
    pause_us = std::min(pause_us * 2, 1000);
  }
  return true;
}

bool SeenRecord::hold_log(std::string* error) {
  if (log_held_) return true;
  std::string ignored;
  log_held_ = wait_lock(0, error ? error : &ignored);
  return log_held_;
}

void SeenRecord::release_log() {
  if (log_held_) env_.unlock(fd_, 0, 1);
  log_held_ = false;
}

std::string SeenRecord::newest_path() {
  // The tail holds the newest line: a line is far shorter than this.
  constexpr uint64_t kTail = 8192;
  const uint64_t size = env_.fstat(fd_).size;
  const uint64_t from = size > kTail ? size - kTail : 0;
  std::string text(size - from, '\0');
  const long n = env_.pread(fd_, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t last_nl = text.rfind('\n');
  if (last_nl == std::string::npos) return "";
  const size_t begin = last_nl == 0 ? 0 : text.rfind('\n', last_nl - 1) + 1;
  Line l;
  return parse(std::string_view(text).substr(begin, last_nl - begin), &l) ? l.path : "";
}

bool SeenRecord::delivered() {
  if (!hold_log(nullptr)) return false;
  struct Release {
    SeenRecord* r;
    ~Release() { r->release_log(); }
  } release{this};
  const std::string text = read_all(env_, fd_);
  // Searched from the end, not parsed line by line: a burst's log holds many lines.
  auto line_at = [&](size_t at, Line* out) {
    const size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::make_pair(begin, false);  // cut short by a crash
    return std::make_pair(begin, parse(std::string_view(text).substr(begin, end - begin), out));
  };
  // The key's lines found by memmem (a backward search compares at every byte); the last
  // one counts.
  Line last;
  const std::string needle = " " + key_ + " ";
  for (size_t at = 0; at < text.size();) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
    if (hit == nullptr) break;
    const size_t found = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    Line l;
    if (line_at(found, &l).second && l.key == key_) last = l;
    at = found + 1;
  }
  if (last.state == 'D') return true;
  if (last.state != 'I') return false;
  // Published and then the process ended before it said so? Only a copy with exactly the
  // planned bytes, written by this account, counts: another writer may have taken the name.
  const int fd = env_.open(last.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const FileInfo info = env_.fstat(fd);
  bool same =
      info.kind == FileInfo::Kind::kRegular && info.uid == env_.user_id() && info.size == last.size;
  if (same) same = checksum(read_all(env_, fd)) == last.sum;
  env_.close(fd);
  if (same) {
    planned_ = last.path;
    sum_ = last.sum;
    size_ = last.size;
    published();
  }
  return same;
}

bool SeenRecord::intend(const std::string& path, const std::string& bytes) {
  // `bytes` must be the file exactly as it will be stored, end mark included, or delivered() could
  // not recognise the copy.
  planned_ = path;
  sum_ = checksum(bytes);
  size_ = bytes.size();
  return append('I');
}

void SeenRecord::published() {
  const bool held = log_held_;
  if (!hold_log(nullptr)) return;
  append('D');
  if (!held) release_log();
}

bool SeenRecord::append(char state) {
  std::string line = std::to_string(env_.epoch_ns() / 1000000000) + " " + state + " " + key_ + " " +
                     hex(sum_, 16) + " " + std::to_string(size_) + " " + planned_ + "\n";
  for (char& c : line)
    if (c == '\r' || (c == '\n' && &c != &line.back())) c = '?';
  // Written at the current end of the file; the lock keeps two deliveries from choosing the same
  // offset.
  return env_.pwrite(fd_, line.data(), line.size(), env_.fstat(fd_).size);
}

void SeenRecord::rewrite_if_large(int64_t now) {
  if (env_.fstat(fd_).size < kLogRewriteSize) return;
  const std::string text = read_all(env_, fd_);
  // The newest lines that fit, none older than the memory's span.
  size_t from = text.size() > kLogKeptSize ? text.size() - kLogKeptSize : 0;
  // Moves to the start of a line. With 262144 bytes, `from` is 131072: a newline at 131071 leaves
  // it there, while one at 131100 moves it to 131101. If none follows, npos + 1 wraps to 0 and the
  // whole text is considered.
  from = from == 0 ? 0 : text.find('\n', from - 1) + 1;
  std::string kept;
  each_line(text.substr(from), [&](const Line& l, size_t a, size_t b) {
    // The offsets count from the start of the substring, hence the added `from`.
    if (l.seconds >= now - kRememberSeconds) kept.append(text, from + a, b - a);
  });
  // Rewritten in place, under the lock.
  if (env_.pwrite(fd_, kept.data(), kept.size(), 0)) env_.truncate(fd_, kept.size());
}

}  // namespace tavimo::deliver
