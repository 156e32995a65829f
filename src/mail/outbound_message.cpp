#include "mail/outbound_message.hh"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "mail/gmime_support.hh"
#include "runtime/text/decode.hh"

namespace tavimo {

namespace {

// Header text from a field or a typed line: control characters (a CR LF among them) become
// blanks, so a value stays one header's value.
std::string one_line(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  return out;
}

// The text as the reader shows it (UTF-8, or code page 437 where it is not), LF line ends,
// control characters other than tabs shown as their glyphs.
std::string body_text(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r') {
      lf += '\n';
      continue;
    }
    lf += text[i];
  }
  if (!lf.empty() && lf.back() != '\n') lf += '\n';
  return to_utf8(decode_text(lf, U"\n\t"));
}

// Whether every line is 7-bit and short enough to go as it is.
bool plain_7bit(const std::string& text) {
  size_t line = 0;
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) return false;
  }
  return true;
}

void add_mailboxes(GMimeMessage* msg, GMimeAddressType type,
                   const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses) g_mime_message_add_mailbox(msg, type, nullptr, a.c_str());
}

}  // namespace

std::string clean_message_id(const std::string& id) {
  const size_t at = id.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == id.size() || id.size() > 250) return "";
  for (unsigned char c : id)
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '"' || c == '(' || c == ')' ||
        c == ',' || c == ';' || c == '\\')
      return "";
  return id;
}

std::string new_message_id(const std::string& domain) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return std::to_string(us) + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
         ".tavimo@" + domain;
}

std::string format_outbound(const OutboundMessage& m) {
  init_gmime();
  Ref<GMimeMessage> msg(g_mime_message_new(TRUE));
  GMimeObject* obj = GMIME_OBJECT(msg.get());
  const std::string name = one_line(m.from_name);
  // The name's encoded words in UTF-8, rather than the narrowest charset that holds it.
  Ref<InternetAddress> from(
      internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), m.from_address.c_str()));
  internet_address_set_charset(from.get(), "UTF-8");
  internet_address_list_add(g_mime_message_get_from(msg.get()), from.get());
  add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_TO, m.to);
  add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_CC, m.cc);
  GDateTime* date = g_date_time_new_from_unix_local(m.date);
  g_mime_message_set_date(msg.get(), date);
  g_date_time_unref(date);
  g_mime_message_set_message_id(msg.get(), m.message_id.c_str());
  g_mime_message_set_subject(msg.get(), one_line(m.subject).c_str(), "utf-8");
  const std::string parent = clean_message_id(m.in_reply_to);
  if (!parent.empty()) {
    g_mime_object_set_header(obj, "In-Reply-To", ("<" + parent + ">").c_str(), nullptr);
    std::string refs;
    for (const std::string& r : m.references) {
      const std::string id = clean_message_id(r);
      if (!id.empty() && id != parent) refs += "<" + id + "> ";
    }
    refs += "<" + parent + ">";
    g_mime_object_set_header(obj, "References", refs.c_str(), nullptr);
  }

  // The text as it is, declared UTF-8: GMime's own choice of charset would convert it.
  const std::string text = body_text(m.text);
  Ref<GMimePart> part(g_mime_part_new_with_type("text", "plain"));
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "UTF-8");
  g_mime_part_set_content_encoding(part.get(), plain_7bit(text)
                                                   ? GMIME_CONTENT_ENCODING_7BIT
                                                   : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(part.get()));
  return take(g_mime_object_to_string(obj, nullptr));
}

}  // namespace tavimo
