#include "mail/msgfiles.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "runtime/os/files.hh"
#include "runtime/os/listed_file.hh"
#include "runtime/term/screen.hh"
#include "runtime/text/text.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// A file younger than this may still be written by its sender: never erased for being empty.
constexpr int64_t kEmptyFileGrace = 60;

int round_second(double seconds) {
  const long long hundredths = std::llround(seconds * 100.0);
  return static_cast<int>(std::clamp((hundredths + 50) / 100, 0LL, 86400LL));
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[(month - 1) % 12];
}

// The size right-aligned in `width` columns, or asterisks when it does not fit.
std::string size_column(uint64_t size, int width) {
  std::string digits = std::to_string(size);
  if (digits.size() > static_cast<size_t>(width)) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string two(int v) {
  char buf[8];
  // The remainder also shortens tm_year, which counts from 1900: 124 becomes "24".
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

// A name an entry line can carry and its listed name gives back unchanged.
bool listable_name(const std::string& name) {
  // listed_name takes the first 12 characters and trims them, so a longer name, or one with a
  // blank at either end, would come back as a different name.
  if (name.empty() || shown_length(name) > 12) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 32 || c == 127 || c == '\\' || c == '/') return false;
  }
  return true;
}

std::string date_text(const std::tm& tm, bool british) {
  return british ? two(tm.tm_mday) + "/" + two(tm.tm_mon + 1) + "/" + two(tm.tm_year)
                 : two(tm.tm_mon + 1) + "/" + two(tm.tm_mday) + "/" + two(tm.tm_year);
}

int scan(Session& s, const std::string& maildir, bool all, int* unlisted,
         const std::function<void()>& listed) {
  Runtime& rt = s.rt;
  for (auto* arr : {&s.DIRECTORY, &s.SIZES, &s.DATES, &s.TIMES}) arr->fill(std::string());
  s.listed_ids.clear();
  s.listed_dir = rt.files.host(trim(maildir));

  // Every match, not only as many as the list holds: the list keeps the lowest names, so the
  // oldest messages are the ones listed however many there are.
  // A sender killed while writing a copy, or cut off from the file server, leaves its hidden
  // temporary behind.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  rt.files.remove_stale_temporaries(mail_path(maildir, "x"), now, Files::kStaleTemporarySeconds);
  std::vector<DirEntry> found;
  rt.files.adir(mail_path(maildir, all ? "*.*" : "????????.NEW"), &found, INT_MAX);
  if (listed) listed();

  int left_out = 0;
  std::vector<std::string> lines;
  for (const DirEntry& e : found) {
    if (!listable_name(e.name)) {
      ++left_out;
      continue;
    }
    if (e.size == 0) {
      // An empty file may be one a sender has only just created: erased only once it is old.
      if (now - e.mtime > kEmptyFileGrace) {
        remove_listed(rt.env, ListedFile{s.listed_dir, e.name, e.dev, e.ino});
      }
      continue;
    }
    s.listed_ids[e.name] = {e.dev, e.ino};
    if (all) {
      std::time_t t = static_cast<std::time_t>(e.mtime);
      std::tm tm{};
      localtime_r(&t, &tm);
      lines.push_back(pad_shown(e.name, 13) + size_column(e.size, 7) + " " +
                      date_text(tm, rt.set.british_dates) + " " + two(tm.tm_hour) + ":" +
                      two(tm.tm_min) + ":" + two(tm.tm_sec));
    } else {
      lines.push_back(pad_shown(e.name, 12) + size_column(e.size, 6));
    }
  }

  // Byte by byte: std::string compares its characters as unsigned.
  std::sort(lines.begin(), lines.end());
  const int n = std::min(static_cast<int>(lines.size()), kDirSize);
  std::move(lines.begin(), lines.begin() + n, s.DIRECTORY.begin());
  left_out += static_cast<int>(lines.size()) - n;
  if (unlisted) *unlisted = left_out;
  return n;
}

}  // namespace

std::string MSGNAME(const LocalTime& t, const std::string& ext) {
  // Hundredths first, so that a reading of x.50 rounds up whatever its binary form.
  const int secs = round_second(t.seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%05d", std::clamp(t.day, 0, 99), secs);
  return std::string(1, static_cast<char>('A' + t.month - 1)) + buf + ext;
}

LocalTime next_second(const LocalTime& t) {
  LocalTime n = t;
  const int s = round_second(t.seconds) + 1;
  if (s <= 86400) {
    n.seconds = s;
    return n;
  }
  n.seconds = 0;
  if (++n.day > days_in_month(n.year, n.month)) {
    n.day = 1;
    if (++n.month > 12) {
      n.month = 1;
      ++n.year;
    }
  }
  return n;
}

bool name_second(const std::string& name, int* month, int* day, int* second) {
  if (name.size() != 12 || name[0] < 'A' || name[0] > 'L' || name[8] != '.') return false;
  for (int i = 1; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  *month = name[0] - 'A' + 1;
  *day = std::stoi(name.substr(1, 2));
  *second = std::stoi(name.substr(3, 5));
  return *second <= 86400;
}

LocalTime past_names_taken_ahead(Files& files, const std::string& maildir, LocalTime t) {
  Env& env = files.env();
  const LocalTime now = env.now();
  const int64_t now_ns = env.epoch_ns();
  // A name stays taken ahead for at most a day's seconds of names.
  for (int step = 0; step <= 86401; ++step) {
    std::string host;
    if (!files.host_path(mail_path(maildir, MSGNAME(t, ".NEW")), &host)) return t;
    const FileInfo there = env.stat(host);
    if (there.kind == FileInfo::Kind::kMissing) return t;
    // When the clock began to round to this name's second.
    double ahead = round_second(t.seconds) - 0.5 - now.seconds;
    if (t.day != now.day) ahead += 86400;
    const int64_t begins_ns = now_ns + static_cast<int64_t>(ahead * 1e9);
    // File times are a clock tick coarse.
    if (there.mtime_ns >= begins_ns - 20000000) return t;
    t = next_second(t);
  }
  return t;
}

// An empty `maildir` gives "\" plus the name, a path from the root and not a relative one.
std::string mail_path(const std::string& maildir, const std::string& name) {
  std::string dir = trim(maildir);
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// An entry that starts with a slash or backslash, or has ":" as its second character, is a path of
// its own and stays as typed; anything else is placed in `maildir`.
std::string TYPEDPATH(const std::string& entry, const std::string& maildir) {
  std::string name = trim(entry);
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return name;
  if (name.size() >= 2 && name[1] == ':') return name;
  return mail_path(maildir, name);
}

int SCANNEW(Session& s, const std::string& maildir, int* unlisted) {
  return scan(s, maildir, false, unlisted, {});
}

int SCANALL(Session& s, const std::string& maildir, int* unlisted,
            const std::function<void()>& listed) {
  return scan(s, maildir, true, unlisted, listed);
}

std::string unlisted_text(int n) {
  if (n == 1) return "1 more file is not listed.";
  return std::to_string(n) + " more files are not listed.";
}

// Counts characters for valid UTF-8 and bytes for other text, so that columns line up in both
// cases.
size_t shown_length(const std::string& s) {
  return is_utf8(s) ? from_utf8(s).size() : s.size();
}

// Gives the byte offset after the first `n` characters, for cutting without splitting one. In
// UTF-8, continuation bytes (10xxxxxx) go with their lead byte: a two-byte letter and n = 1 give
// 2.
size_t shown_prefix(const std::string& s, size_t n) {
  if (!is_utf8(s)) return std::min(n, s.size());
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string pad_shown(std::string s, size_t width) {
  size_t shown = shown_length(s);
  if (shown < width) s.append(width - shown, ' ');
  return s;
}

std::string listed_name(const std::string& line) {
  return trim(line.substr(0, shown_prefix(line, 12)));
}

int64_t listed_size(const std::string& line) {
  // Starting at column 12 suits both layouts: the extra blank after the name in the full listing
  // is skipped with the padding.
  size_t i = shown_prefix(line, 12);
  if (line.size() <= i) return 0;
  while (i < line.size() && line[i] == ' ') ++i;
  int64_t v = 0;
  bool any = false;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // Stops before another digit could overflow int64_t, keeping the value read so far.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (line[i] - '0');
    any = true;
    ++i;
  }
  // Asterisks from size_column hold no digits, so a size too wide for its column reads as 0.
  return any ? v : 0;
}

bool no_mail_directory_set(const Session& s) {
  return trim(s.USERDIR).empty();
}

void no_mail_directory(Session& s) {
  Runtime& rt = s.rt;
  rt.clear_eol(23, 0);
  rt.clear_eol(24, 0);
  rt.say(24, 0,
         "ERROR: User " + trim(s.USER) + " has no mail database entry." +
             "  Press any key to return ... ");
  rt.kb.wait_key();
}

// On false the message has been shown and a key awaited already, so the caller need not report it
// again.
bool mail_directory_mapped(Session& s) {
  std::string host, error;
  if (s.rt.files.host_path(trim(s.USERDIR), &host, &error)) return true;
  Runtime& rt = s.rt;
  rt.clear_eol(23, 0);
  rt.clear_eol(24, 0);
  rt.say(24, 0, "ERROR: " + error + ".  Press any key to return ... ");
  rt.kb.wait_key();
  return false;
}

// For a name that was not listed, dev and ino keep the defaults of ListedFile.
ListedFile listed_file(const Session& s, const std::string& name) {
  ListedFile f{s.listed_dir, name};
  auto it = s.listed_ids.find(name);
  if (it != s.listed_ids.end()) {
    f.dev = it->second.first;
    f.ino = it->second.second;
  }
  return f;
}

void relist(Session& s, const std::string& from, const std::string& to) {
  auto it = s.listed_ids.find(from);
  if (it == s.listed_ids.end()) return;
  // Copied before the erase, which invalidates the iterator. Moving the identity to the new name
  // lets listed_file still find it after a rename; an entry already under `to` is replaced.
  auto id = it->second;
  s.listed_ids.erase(it);
  s.listed_ids[to] = id;
}

void entry_changed(Session& s, const std::string& name) {
  Runtime& rt = s.rt;
  rt.clear_eol(24, 0);
  rt.say(24, 0, name + " has changed since it was listed; nothing done, press any key ...");
  rt.kb.wait_key();
}

// True only when the path cannot be mapped and there is a text to show; a failure without text
// returns false. Unlike mail_directory_mapped it does not wait for a key.
bool unmapped_drive(Session& s, const std::string& path, int row) {
  std::string host, error;
  if (s.rt.files.host_path(path, &host, &error) || error.empty()) return false;
  s.rt.clear_eol(row, 0);
  s.rt.say(row, 0, "ERROR: " + error + ".");
  return true;
}

// A path that cannot be mapped counts as not existing, while a directory counts as existing.
bool file_exists(Session& s, const std::string& path) {
  std::string host;
  if (!s.rt.files.host_path(path, &host)) return false;
  return s.rt.files.env().stat(host).kind != FileInfo::Kind::kMissing;
}

}  // namespace tavimo
