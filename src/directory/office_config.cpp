#include "directory/office_config.hh"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "runtime/os/env.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// Settings files are a few lines; anything larger is not one.
constexpr uint64_t kMaxConfigSize = 1 << 20;

std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A # starts a comment only where a word would start: "alias bob BOB # old" gives three words,
    // while "a#b" stays one.
    if (i >= line.size() || line[i] == '#') break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The account that may write the settings: root, or whoever owns the post-office folder.
bool trusted_writer(Env& env, const std::string& office_dir, const FileInfo& file) {
  // Write permission for group or others disqualifies the file whoever owns it: 0644 passes, 0664
  // does not.
  if ((file.mode & 022) != 0) return false;
  if (file.uid == 0) return true;
  const FileInfo dir = env.stat(office_dir.empty() ? "." : office_dir);
  return dir.kind == FileInfo::Kind::kDirectory && dir.uid == file.uid;
}

}  // namespace

bool parse_size_setting(const std::string& s, uint64_t* out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Leaves room for v * 10 + 9, so the next digit cannot overflow.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  int shift = 0;
  if (i < s.size()) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so K and k are the same unit.
    const char unit = static_cast<char>(s[i] | 0x20);
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : -1;
    // The unit must be the last character: "25M" passes, "25MB" does not.
    if (shift < 0 || i + 1 != s.size()) return false;
  }
  // Refuses a value whose top bits the shift would lose, such as 17179869184G (2^34 << 30). 25M
  // passes and becomes 26214400.
  if (shift > 0 && v > (UINT64_MAX >> shift)) return false;
  *out = v << shift;
  // Zero is refused only after *out is written, so a caller must not use *out when this returns
  // false.
  return *out > 0;
}

std::string OfficeConfig::alias_of(const std::string& address) const {
  const std::string whole = lower(address);
  std::string local = whole.substr(0, whole.find('@'));
  local = local.substr(0, local.find('+'));
  // A separate pass, so that an alias for the whole address wins even when one for the local part
  // stands earlier in the file. Among equal addresses the first line wins.
  for (const auto& [from, name] : aliases) {
    if (from == whole) return name;
  }
  for (const auto& [from, name] : aliases) {
    if (from == local) return name;
  }
  return "";
}

bool read_office_config(Env& env, const std::string& office_dir, OfficeConfig* out,
                        std::string* error) {
  *out = OfficeConfig{};
  const std::string path = in_folder(office_dir, kOfficeConfigName);
  const int fd = env.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const FileInfo info = env.fstat(fd);
  std::string text;
  bool ok = info.kind == FileInfo::Kind::kRegular && info.size <= kMaxConfigSize;
  if (ok) {
    text.resize(info.size);
    const long n = info.size == 0 ? 0 : env.pread(fd, text.data(), text.size(), 0);
    ok = n == static_cast<long>(text.size());
  }
  env.close(fd);
  if (!ok) {
    *error = path + ": not a readable settings file";
    return false;
  }
  if (!trusted_writer(env, office_dir, info)) {
    *error = path + ": ignored, since an account other than root or the post office's owner " +
             "could have written it (chmod go-w, and chown it to root or the folder's owner)";
    return false;
  }

  OfficeConfig cfg;
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (w[0] == "deliver-account" && w.size() == 2) {
      cfg.deliver_account = w[1];
    } else if (w[0] == "deliver-size-limit" && w.size() == 2) {
      if (!parse_size_setting(w[1], &cfg.deliver_size_limit)) {
        *error = where + "a size is a number of bytes, optionally followed by K, M or G";
        return false;
      }
    } else if (w[0] == "deliver-state" && w.size() == 2) {
      cfg.deliver_state = w[1];
    } else if (w[0] == "deliver-domain" && w.size() == 2) {
      cfg.local_domains.push_back(lower(w[1]));
    } else if (w[0] == "alias" && w.size() == 3) {
      cfg.aliases.emplace_back(lower(w[1]), upper(w[2]));
    } else if (w[0] == "sendmail-command" && w.size() >= 2) {
      cfg.sendmail_command.assign(w.begin() + 1, w.end());
    } else if (w[0] == "sendmail-timeout" && w.size() == 2) {
      if (w[1].find_first_not_of("0123456789") != std::string::npos || w[1].size() > 5 ||
          std::stoi(w[1]) == 0) {
        *error = where + "sendmail-timeout takes a number of seconds";
        return false;
      }
      cfg.sendmail_timeout = std::stoi(w[1]);
    } else if (w[0] == "sent-copy" && w.size() == 2 && (w[1] == "yes" || w[1] == "no")) {
      cfg.sent_copy = w[1] == "yes";
    } else {
      *error = where + "expected deliver-account ACCOUNT, deliver-size-limit SIZE, " +
               "deliver-state FOLDER, deliver-domain DOMAIN, alias ADDRESS NAME, " +
               "sendmail-command PROGRAM [ARGUMENTS], sendmail-timeout SECONDS or " +
               "sent-copy yes|no";
      return false;
    }
  }
  *out = std::move(cfg);
  return true;
}

}  // namespace tavimo
