#include "send/answer.hh"

#include <algorithm>
#include <string_view>

#include "directory/addresses.hh"
#include "directory/mail_domains.hh"
#include "directory/office_config.hh"
#include "mail/header_addresses.hh"
#include "mail/rfc5322_export.hh"
#include "runtime/runtime.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/text.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// A message file as the readers show it: the program's own header lines, then (for mail
// from outside, or a subject line) a block of header lines, then the text.
struct Shown {
  std::string from, to;  // the program's own From: and To: values, trimmed
  std::string reply_to, orig_from, orig_to, orig_cc, subject, message_id;
  std::vector<std::string> body;
};

std::string lf_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

Shown parse(const std::string& text) {
  const std::string lf = lf_text(text);
  Shown m;
  ProgramHeader ph;
  std::string_view rest = lf;
  if (parse_program_header(lf, &ph)) {
    m.from = ph.from;
    m.to = ph.to;
    rest.remove_prefix(ph.body_at);
  }
  if (const size_t n = original_headers_length(rest); n > 0) {
    for (const std::string& line : text_lines(std::string(rest.substr(0, n)))) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
      if (name == "Reply-To") m.reply_to = value;
      if (name == "From") m.orig_from = value;
      if (name == "To") m.orig_to = value;
      if (name == "Cc") m.orig_cc = value;
      if (name == "Subject") m.subject = value;
      if (name == "Message-ID") m.message_id = value;
    }
    rest.remove_prefix(n);
  } else if (rest.rfind("Subject:", 0) == 0) {
    // Office mail: the subject is its first line.
    const size_t nl = rest.find('\n');
    m.subject = trim(rest.substr(8, nl == std::string_view::npos ? rest.npos : nl - 8));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  }
  m.body = text_lines(std::string(rest));
  return m;
}

// The office's mail name in a From: line ("BOB ", "BOB (account tvbob)").
std::string first_word(const std::string& s) {
  return s.substr(0, s.find(' '));
}

// Whom a reply goes to: Reply-To, else the original From, else the program's From line.
std::vector<std::string> sender_of(const Shown& m) {
  std::vector<std::string> out = mailboxes_in(m.reply_to);
  if (out.empty()) out = mailboxes_in(m.orig_from);
  if (out.empty() && m.from.find('@') != std::string::npos) out = mailboxes_in(m.from);
  if (out.empty() && !m.from.empty() && m.from.front() != '(') out.push_back(first_word(m.from));
  return out;
}

std::string with_prefix(const std::string& prefix, const std::string& subject) {
  if (lower(subject).rfind(lower(prefix), 0) == 0) return subject;
  return prefix + " " + subject;
}

std::string quoted(const Shown& m) {
  std::string out;
  std::vector<std::string> body = m.body;
  while (!body.empty() && trim(body.back()).empty()) body.pop_back();
  for (const std::string& line : body) out += (line.empty() ? ">" : "> " + line) + "\r\n";
  return out;
}

bool is_own(const std::vector<std::string>& own, const std::string& who) {
  return std::find_if(own.begin(), own.end(),
                      [&](const std::string& o) { return lower(o) == lower(who); }) != own.end();
}

// The user's own mail name and the addresses that come back to the user.
std::vector<std::string> own_names(Session& s, const Shown& m) {
  Runtime& rt = s.rt;
  const std::string me = table_text_to_utf8(trim(s.USER));
  std::vector<std::string> own{me};
  OfficeConfig config;
  std::string error;
  if (!read_office_config(rt.env, "", &config, &error)) return own;
  const std::vector<std::string> domains = mail_domains(rt.env, config);
  const std::string address = user_address(config, me, domains);
  if (!address.empty()) own.push_back(address);
  for (const std::string& field : {m.orig_to, m.orig_cc})
    for (const std::string& a : mailboxes_in(field))
      if (sender_name(config, a, domains) == me) own.push_back(a);
  return own;
}

}  // namespace

Draft answer_draft(Answer kind, const std::string& message, const std::vector<std::string>& own) {
  const Shown m = parse(message);
  Draft d;
  if (kind == Answer::kForward) {
    d.text = "Subject: " + with_prefix("Fwd:", m.subject) + "\r\n\r\n\r\n" +
             "-------- Forwarded message --------\r\n" + message;
    if (!d.text.empty() && d.text.back() != '\n') d.text += "\r\n";
    return d;
  }
  std::vector<std::string> all = sender_of(m);
  if (kind == Answer::kReplyAll) {
    std::vector<std::string> others = mailboxes_in(m.orig_to);
    for (const std::string& a : mailboxes_in(m.orig_cc)) others.push_back(a);
    // Office mail names its recipients on the program's own To: line.
    if (m.orig_from.empty())
      for (const std::string& e : split_trimmed(m.to, ',')) others.push_back(e);
    for (const std::string& a : others) {
      if (is_own(own, a) || is_own(all, a)) continue;
      all.push_back(a);
      d.cc.insert(lower(a));
    }
  }
  // The user is left out, unless the message is the user's own and nobody else is named.
  std::vector<std::string> not_own = all;
  std::erase_if(not_own, [&](const std::string& a) { return is_own(own, a); });
  if (!not_own.empty() || all.empty())
    all = std::move(not_own);
  else
    all.resize(1);
  d.recipients = joined(all);
  const std::string who = !m.orig_from.empty() ? m.orig_from : m.from;
  d.text = "Subject: " + with_prefix("Re:", m.subject) + "\r\n\r\n" + trim(who) + " wrote:\r\n" +
           quoted(m) + "\r\n";
  if (!m.message_id.empty()) {
    std::string id = m.message_id;
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    d.in_reply_to = id;
  }
  return d;
}

void answer_message(Session& s, char key, const std::string& text) {
  const char k = static_cast<char>(upper(std::string(1, key))[0]);
  if (k != 'R' && k != 'A' && k != 'F') return;
  const Answer kind = static_cast<Answer>(k);
  send_draft(s, answer_draft(kind, text, own_names(s, parse(text))));
}

}  // namespace tavimo
