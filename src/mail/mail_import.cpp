#include "mail/mail_import.hh"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "directory/addresses.hh"
#include "mail/inbound_message.hh"
#include "mail/maildir.hh"
#include "runtime/text/text.hh"

namespace tavimo {

// A false from `each` ends the reading but still returns true with `error` untouched, so a
// callback that fails has to record that itself.
bool read_mailbox(Env& env, const std::string& path,
                  const std::function<bool(MailboxMessage&)>& each, std::string* error) {
  const FileInfo info = env.stat(path);
  if (info.kind == FileInfo::Kind::kDirectory) {
    std::vector<MaildirFile> files;
    if (!list_maildir(env, path, &files, error)) return false;
    for (const MaildirFile& f : files) {
      MailboxMessage m;
      if (!read_regular_file(env, f.path, &m.raw)) {
        if (errno == ENOENT) continue;  // taken by another reader meanwhile
        *error = "cannot read " + f.path + ": " + std::strerror(errno);
        return false;
      }
      m.seen = f.seen;
      if (!each(m)) return true;
    }
    return true;
  }
  std::string bytes;
  if (!read_regular_file(env, path, &bytes)) {
    *error =
        info.kind == FileInfo::Kind::kMissing
            ? path + " does not exist"
            : "cannot read " + path + ": " +
                  (errno == EINVAL ? std::string("not a file or folder") : std::strerror(errno));
    return false;
  }
  // An empty file passes as a mailbox without messages. Otherwise the first line must be a dated
  // "From " line, because read_mbox would silently drop the text of any other file.
  if (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    std::string first = bytes.substr(0, nl == std::string::npos ? bytes.size() : nl);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (!is_mbox_from_line(first)) {
      *error = path + " is no mbox file (it does not start with a \"From \" line) and no Maildir";
      return false;
    }
  }
  std::vector<MailboxMessage> messages = read_mbox(bytes);
  // The messages hold their own copies of the text, so the file's bytes are released before the
  // callbacks run.
  bytes.clear();
  bytes.shrink_to_fit();
  for (MailboxMessage& m : messages) {
    if (!each(m)) break;
    m.raw = std::string();
  }
  return true;
}

OfficeSenders::OfficeSenders(const std::vector<std::string>& names,
                             std::vector<std::string> domains, OfficeConfig config)
    : domains_(std::move(domains)), config_(std::move(config)) {
  for (const std::string& n : names) by_name_.emplace(upper(n), n);
}

std::string OfficeSenders::name_of(const std::string& address) const {
  const std::string name = sender_name(config_, address, domains_);
  if (name.empty()) return "";
  auto it = by_name_.find(upper(name));
  return it == by_name_.end() ? std::string() : it->second;
}

std::string OfficeSenders::from_line(const std::string& address) const {
  const std::string name = name_of(address);
  if (!name.empty()) return name + " ";
  const std::string a = screen_safe_text(trim(address));
  return a.empty() ? "(unknown sender)" : a;
}

std::string inbound_header_lines(const std::string& sender, const std::string& recipient,
                                 const LocalTime& date) {
  // Fractions are cut, not rounded, and the result is held within one day: 3661.9 prints as
  // 01:01:01, and 86400 as 23:59:59 instead of 24:00:00.
  int secs = static_cast<int>(std::floor(date.seconds));
  if (secs > 86399) secs = 86399;
  if (secs < 0) secs = 0;
  char when[48];
  std::snprintf(when, sizeof when, "%02d/%02d/%02d  %02d:%02d:%02d", date.day % 100,
                date.month % 100, date.year % 100, secs / 3600, secs / 60 % 60, secs % 60);
  return "From: " + sender + "\r\nTo:   " + recipient + "\r\nDate: " + when + "\r\n\r\n";
}

}  // namespace tavimo
