#include "send/mail_out.hh"

#include <fcntl.h>

#include <algorithm>
#include <optional>

#include "directory/addresses.hh"
#include "directory/mail_domains.hh"
#include "directory/office_config.hh"
#include "mail/outbound_message.hh"
#include "runtime/runtime.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/alert.hh"
#include "runtime/widgets/memoedit.hh"
#include "send/handover.hh"
#include "send/sendone.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// The sender's copy of what went out: old mail at once.
constexpr const char* kSentExt = ".OUT";

bool starts_with_nocase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == lower(prefix);
}

// The session's account owns the user's mail directory (or is root): what a mail server
// records as the sender is then this user.
std::string may_send_as_user(Session& s) {
  Runtime& rt = s.rt;
  const std::string dir = trim(s.USERDIR);
  if (dir.empty())
    return "Mail to addresses goes out only from a user with a mail directory, and " +
           trim(s.USER) + " has none.";
  std::string host, error;
  if (!rt.files.host_path(dir, &host, &error)) return error + ".";
  // The directory itself, also where MAILDIR names a link to it.
  const int fd = rt.env.open(host, O_RDONLY | O_DIRECTORY);
  const FileInfo info = fd >= 0 ? rt.env.fstat(fd) : FileInfo{};
  if (fd >= 0) rt.env.close(fd);
  if (info.kind != FileInfo::Kind::kDirectory)
    return "Mail to addresses goes out only from a user with a mail directory, and " + host +
           " is none.";
  const uint32_t me = rt.env.user_id();
  if (me != 0 && info.uid != me)
    return "Mail to addresses goes out only from the account that owns the mail directory " + host +
           ": this session may not send to the world as " + trim(s.USER) + ".";
  return "";
}

// The sender's copy of what goes out: old mail in the user's own folder. Written before the
// hand-over and published after it, so that its flush overlaps the mail server's.
class SentCopy {
 public:
  SentCopy(Session& s, const std::string& text) : s_(s) {
    staged_ = stage_copy(s.rt.files, s.USERDIR, text, s.rt.env.now(), &file_, kSentExt);
  }
  ~SentCopy() {
    if (staged_) s_.rt.files.discard(&file_);
  }
  SentCopy(const SentCopy&) = delete;
  SentCopy& operator=(const SentCopy&) = delete;

  // Publishes it, trying the next ticks of the clock when its name was taken meanwhile.
  bool keep(const std::string& text) {
    if (staged_) {
      staged_ = false;
      if (s_.rt.files.publish(&file_)) return true;
    }
    LocalTime now = s_.rt.env.now();
    for (int tries = 0; tries < 3; ++tries) {
      std::string path;
      if (deliver_copy(s_.rt.files, s_.USERDIR, text, now, &path, kSentExt)) return true;
      now = next_tick(s_.rt.env, now);
    }
    return false;
  }

 private:
  Session& s_;
  Files::Staged file_;
  bool staged_ = false;
};

}  // namespace

std::vector<std::string> typed_addresses(const std::string& userlist) {
  std::vector<std::string> out = split_trimmed(userlist, ',');
  std::erase_if(out, [](const std::string& e) { return e.find('@') == std::string::npos; });
  return out;
}

std::string plan_mail_out(Session& s, const std::string& userlist, MailOut* out) {
  Runtime& rt = s.rt;
  for (const std::string& typed : typed_addresses(userlist)) {
    const std::string a = lower(typed);
    if (!is_mailbox(a)) return "This is not a mail address: " + table_text_to_utf8(typed) + ".";
    if (std::find(out->addresses.begin(), out->addresses.end(), a) == out->addresses.end())
      out->addresses.push_back(a);
  }
  if (out->addresses.empty()) return "";
  if (out->addresses.size() > kMaxAddresses)
    return "A message may go to at most " + std::to_string(kMaxAddresses) +
           " addresses; this one names " + std::to_string(out->addresses.size()) + ".";
  OfficeConfig& config = out->config;
  std::string error;
  if (!read_office_config(rt.env, "", &config, &error))
    return "Mail to addresses cannot go out: " + error + ".";
  const std::vector<std::string> domains = mail_domains(rt.env, config);
  for (const std::string& a : out->addresses) {
    if (std::find(domains.begin(), domains.end(), domain_of(a)) != domains.end()) {
      const std::string name = recipient_name(config, a);
      if (rt.table.seek(utf8_to_table_text(name) + " ")) {
        out->local_names.push_back(trim(rt.table.get("NAME")));
        continue;
      }
    }
    out->external.push_back(a);
  }
  if (out->external.empty()) return "";
  if (std::string why = may_send_as_user(s); !why.empty()) return why;
  const std::string me = table_text_to_utf8(trim(s.USER));
  out->sender_address = user_address(config, me, domains);
  if (out->sender_address.empty())
    return "The mail name " + me + " cannot be a mail address, so mail to addresses cannot " +
           "go out from it (an alias in tavimo.conf can give it one).";
  if (rt.table.seek(s.USER)) out->sender_name = table_text_to_utf8(trim(rt.table.get("FULLNAME")));
  return "";
}

bool reached_by_address(const MailOut& out, const std::string& name) {
  const std::string n = trim(name);
  return std::find(out.local_names.begin(), out.local_names.end(), n) != out.local_names.end();
}

OutgoingText outgoing_text(const std::string& composed) {
  std::vector<std::string> lines = text_lines(hardcr(composed));
  size_t i = 0;
  // The header lines the composer starts with, as far as they are left.
  if (!lines.empty() && lines[0].rfind("From: ", 0) == 0) {
    while (i < lines.size() && !lines[i].empty() &&
           (lines[i].rfind("From: ", 0) == 0 || lines[i].rfind("To:", 0) == 0 ||
            lines[i].rfind("Date: ", 0) == 0))
      ++i;
    if (i < lines.size() && lines[i].empty()) ++i;
  }
  OutgoingText out;
  if (i < lines.size() && starts_with_nocase(lines[i], "Subject:")) {
    out.subject = trim(lines[i].substr(8));
    ++i;
    if (i < lines.size() && lines[i].empty()) ++i;
  }
  for (; i < lines.size(); ++i) out.body += lines[i] + "\n";
  return out;
}

void send_out(Session& s, MailOut* out) {
  Runtime& rt = s.rt;
  if (out->external.empty()) return;
  const OfficeConfig& config = out->config;

  const OutgoingText text = outgoing_text(s.BUFFER);
  OutboundMessage m;
  m.from_name = out->sender_name;
  m.from_address = out->sender_address;
  for (const std::string& a : out->external) (out->cc.count(a) ? m.cc : m.to).push_back(a);
  if (m.to.empty()) m.to.swap(m.cc);
  m.subject = text.subject;
  m.message_id = new_message_id(domain_of(out->sender_address));
  m.in_reply_to = out->in_reply_to;
  m.references = out->references;
  m.date = rt.env.epoch_ns() / 1'000'000'000;
  m.text = text.body;

  // While the mail server's command starts up: the message, and the sender's copy.
  const std::string copy = hardcr(s.BUFFER);
  std::optional<SentCopy> sent;
  const Handover h = hand_over(rt.env, config, out->sender_address, out->external, [&] {
    std::string message = format_outbound(m);
    if (config.sent_copy) sent.emplace(s, copy);
    return message;
  });
  if (h.ok) {
    out->handed_over = out->external;
    if (sent && !sent->keep(copy)) out->copy_failed = true;
    return;
  }
  sent.reset();
  out->not_sent = out->external;
  out->why_not = h.reason;
  out->failure = h;
}

void say_not_handed_over(Runtime& rt, const MailOut& out, const std::string& kept) {
  if (out.not_sent.empty()) return;
  AlertRequest req;
  req.title = out.failure.title;
  req.lines = out.failure.lines;
  req.lines.push_back("");
  for (const std::string& line : memolines(kept, 60)) req.lines.push_back(rtrim(line));
  KVXOOPS(rt, req);
}

}  // namespace tavimo
