#include "mail/inbound_message.hh"

#include "mail/gmime_support.hh"
#include "mail/header_text.hh"
#include "mail/html_text.hh"
#include "mail/plain_inbound.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/decode.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// The pointer belongs to the header, so the caller must not free it. Null means the header is
// absent, which differs from a header with an empty value.
const char* raw_header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (list == nullptr) return nullptr;
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  return h == nullptr ? nullptr : g_mime_header_get_raw_value(h);
}

// The address header as a reader shows it: the parsed addresses, decoded; the decoded text
// itself when it holds none that parse.
std::string address_text(GMimeMessage* msg, GMimeAddressType type, const char* name) {
  const char* raw = raw_header(GMIME_OBJECT(msg), name);
  // Only an absent header gives "", which tells convert_inbound to leave the line out.
  if (raw == nullptr) return "";
  InternetAddressList* list = g_mime_message_get_addresses(msg, type);
  std::string text;
  if (list != nullptr && internet_address_list_length(list) > 0)
    text = take(internet_address_list_to_string(list, nullptr, FALSE));
  if (text.empty()) text = take(g_mime_utils_header_decode_text(nullptr, raw));
  return text.empty() ? " " : text;  // present but empty still gets its line
}

// The addr-spec of the first mailbox of `list`, its domain in lower case.
std::string first_mailbox(InternetAddressList* list, int depth = 0) {
  // Groups can hold groups, and the depth limit stops the recursion on input nested without end.
  if (list == nullptr || depth > 4) return "";
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      std::string s = addr == nullptr ? "" : addr;
      const size_t at = s.rfind('@');
      if (at != std::string::npos) s = s.substr(0, at) + lower(s.substr(at));
      if (!s.empty()) return screen_safe_text(s);
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      std::string s =
          first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), depth + 1);
      if (!s.empty()) return s;
    }
  }
  return "";
}

// The decoded content of a leaf part (transfer encoding undone), at most `limit` bytes kept;
// `*size` receives the whole decoded size.
std::string part_bytes(GMimePart* part, size_t* size) {
  *size = 0;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return "";
  Ref<GMimeStream> mem(g_mime_stream_mem_new());
  // GMime undoes the transfer encoding while it writes, so the memory stream receives decoded
  // bytes. On a failure the result is "" and *size stays 0.
  if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) return "";
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (bytes == nullptr) return "";
  *size = bytes->len;
  // The array belongs to the stream, so the bytes are copied before the Ref releases it on return.
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Text in its declared charset as UTF-8; text that the charset does not describe (or a
// charset nobody knows) is read as UTF-8 when valid, else as Windows-1252.
std::string to_utf8_text(const std::string& bytes, const char* charset) {
  if (charset != nullptr && *charset != '\0') {
    const std::string c = lower(charset);
    // These charsets need no conversion, and a wrong label is common enough that the bytes are
    // left for screen_safe_text to judge.
    if (c != "utf-8" && c != "utf8" && c != "us-ascii" && c != "ascii") {
      const char* iconv_name = g_mime_charset_iconv_name(charset);
      gsize written = 0;
      GError* err = nullptr;
      char* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                  iconv_name, nullptr, &written, &err);
      if (err != nullptr) g_error_free(err);
      // g_convert gives null for an unknown charset or for bytes that do not fit it; the
      // unconverted bytes are then returned below. The length comes from `written` because the
      // result may contain zero bytes.
      if (converted != nullptr) {
        std::string out(converted, written);
        g_free(converted);
        return out;
      }
    }
  }
  return bytes;  // screen_safe_text settles UTF-8 or Windows-1252
}

std::string size_text(size_t n) {
  return std::to_string(n) + " bytes";
}

// Visits the tree of parts in order and sorts what it finds into the fields below. The first
// inline text/plain part becomes the body, and later ones are listed as attachments. One Walker
// serves one message, since nothing resets the fields.
class Walker {
 public:
  std::string text;        // the body text, LF or CR LF ends, unsafe yet
  bool have_text = false;  // a text/plain part was taken
  std::string html;        // the first HTML part, for a message without text
  // Serves as the flag that an HTML part was taken, because `html` may be empty even then. It is
  // borrowed from the message.
  GMimeObject* html_part = nullptr;
  std::vector<std::string> attachments;  // lines, safe
  int more = 0;                          // attachments beyond the listed ones
  int too_deep = 0;                      // parts below the nesting limit

  void walk(GMimeObject* obj, int depth) {
    if (obj == nullptr) return;
    if (depth > kMaxPartDepth) {
      // The whole subtree counts as one, whatever it contains, since it is not opened.
      ++too_deep;
      return;
    }
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      const int n = g_mime_multipart_get_count(mp);
      GMimeContentType* ct = g_mime_object_get_content_type(obj);
      const bool alternative =
          ct != nullptr && g_mime_content_type_is_type(ct, "multipart", "alternative");
      if (alternative) {
        // One of the alternatives is read; the others say the same.
        GMimeObject* plain = nullptr;
        GMimeObject* rich = nullptr;
        for (int i = 0; i < n; ++i) {
          GMimeObject* sub = g_mime_multipart_get_part(mp, i);
          GMimeContentType* sct = g_mime_object_get_content_type(sub);
          // Only leaf parts are candidates; a multipart among the alternatives is reached through
          // the general loop below, if at all.
          if (sct == nullptr || !GMIME_IS_PART(sub)) continue;
          if (!plain && g_mime_content_type_is_type(sct, "text", "plain")) plain = sub;
          if (!rich && g_mime_content_type_is_type(sct, "text", "html")) rich = sub;
        }
        // Plain text is preferred wherever it stands among the alternatives, and returning here
        // keeps the others out of the attachment list.
        if (plain != nullptr && !have_text) {
          walk(plain, depth + 1);
          return;
        }
        if (plain == nullptr && rich != nullptr && html_part == nullptr && !have_text) {
          walk(rich, depth + 1);
          return;
        }
      }
      // Also reached by a multipart/alternative in which neither choice above applied; its parts
      // are then handled like those of a mixed message.
      for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(mp, i), depth + 1);
      return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
      // An attached message is listed under its subject and not opened, so its text and its own
      // attachments do not mix with the outer message. No size is worked out for it.
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
      std::string name = "message";
      if (inner != nullptr && g_mime_message_get_subject(inner) != nullptr)
        name = g_mime_message_get_subject(inner);
      attach(name, "message/rfc822", 0, false);
      return;
    }
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    // A text file sent with an attachment disposition must not become the body, so `is` below
    // requires an inline part.
    const bool inline_part = !g_mime_part_is_attachment(part);
    auto is = [&](const char* sub) {
      return ct != nullptr && inline_part && g_mime_content_type_is_type(ct, "text", sub);
    };
    auto decoded = [&] {
      size_t size = 0;
      return to_utf8_text(part_bytes(part, &size),
                          g_mime_object_get_content_type_parameter(obj, "charset"));
    };
    if (!have_text && is("plain")) {
      text = decoded();
      have_text = true;
      return;
    }
    if (html_part == nullptr && is("html")) {
      html = decoded();
      html_part = obj;
      return;
    }
    size_t size = 0;
    // The content is decoded only to learn its size; the bytes are discarded.
    part_bytes(part, &size);
    const char* filename = g_mime_part_get_filename(part);
    std::string type = "application/octet-stream";
    if (ct != nullptr) type = take(g_mime_content_type_get_mime_type(ct));
    attach(filename != nullptr ? filename : "", type, size, true);
  }

  void attach(const std::string& name, const std::string& type, size_t size, bool sized) {
    if (static_cast<int>(attachments.size()) >= kMaxAttachmentLines) {
      ++more;
      return;
    }
    // A typical line is "[attachment plan.pdf, application/pdf, 5120 bytes]".
    std::string line =
        "[attachment " + (name.empty() ? std::string("(no name)") : name) + ", " + lower(type);
    if (sized) line += ", " + size_text(size);
    line += "]";
    line = screen_safe_text(line);
    // A file name with a line break in it would otherwise split the entry or imitate another one.
    for (char& c : line)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    attachments.push_back(line);
  }
};

}  // namespace

bool convert_inbound(std::string_view raw, InboundMessage* out, std::string* error) {
  // Most mail from cron and the system needs no MIME work, and then no GMime at all.
  if (convert_plain_inbound(raw, out)) return true;
  return convert_mime_inbound(raw, out, error);
}

bool convert_mime_inbound(std::string_view raw, InboundMessage* out, std::string* error) {
  *out = InboundMessage{};
  init_gmime();
  if (raw.empty()) {
    *error = "the message is empty";
    return false;
  }
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (msg.get() == nullptr) {
    *error = "the input is not a mail message";
    return false;
  }
  GMimeObject* obj = GMIME_OBJECT(msg.get());
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  if (headers == nullptr || g_mime_header_list_get_count(headers) == 0) {
    *error = "the input has no mail headers";
    return false;
  }

  out->sender = first_mailbox(g_mime_message_get_from(msg.get()));
  if (out->sender.empty()) out->sender = first_mailbox(g_mime_message_get_sender(msg.get()));
  if (const char* id = g_mime_message_get_message_id(msg.get())) {
    out->message_id = screen_safe_text(id);
    for (char& c : out->message_id)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (GDateTime* d = g_mime_message_get_date(msg.get())) out->date = g_date_time_to_unix(d);
  const int count = g_mime_header_list_get_count(headers);
  bool received = false;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(h);
    if (name != nullptr && g_ascii_strcasecmp(name, "Received") == 0) received = true;
    if (name == nullptr || g_ascii_strcasecmp(name, "Delivered-To") != 0) continue;
    const char* value = g_mime_header_get_raw_value(h);
    if (value == nullptr) continue;
    Ref<InternetAddressList> list(internet_address_list_parse(nullptr, value));
    std::string addr = first_mailbox(list.get());
    if (addr.empty()) addr = lower(unfold(screen_safe_text(value)));
    if (addr.empty()) continue;
    out->delivered_to.push_back(addr);
    if (!received) ++out->delivered_to_here;
  }

  std::string block;
  const std::string from = address_text(msg.get(), GMIME_ADDRESS_TYPE_FROM, "From");
  if (!from.empty()) block += header_line("From", from);
  // Where an answer goes, and what it answers: the reply keys read them back.
  const std::string reply_to = address_text(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, "Reply-To");
  if (!reply_to.empty()) block += header_line("Reply-To", reply_to);
  const std::string to = address_text(msg.get(), GMIME_ADDRESS_TYPE_TO, "To");
  if (!to.empty()) block += header_line("To", to);
  const std::string cc = address_text(msg.get(), GMIME_ADDRESS_TYPE_CC, "Cc");
  if (!cc.empty()) block += header_line("Cc", cc);
  if (const char* date = raw_header(obj, "Date")) block += header_line("Date", date);
  if (raw_header(obj, "Subject") != nullptr) {
    const char* subject = g_mime_message_get_subject(msg.get());
    block += header_line("Subject", subject != nullptr ? subject : "");
  }
  if (!out->message_id.empty()) block += header_line("Message-ID", "<" + out->message_id + ">");

  Walker w;
  w.walk(g_mime_message_get_mime_part(msg.get()), 0);
  std::string body;
  if (w.have_text) {
    body = body_lines(screen_safe_text(w.text));
  } else if (w.html_part != nullptr) {
    body = body_lines(screen_safe_text(html_to_text(screen_safe_text(w.html))));
  }
  std::string listing;
  for (const std::string& a : w.attachments) listing += a + "\r\n";
  if (w.more > 0) listing += "[" + std::to_string(w.more) + " more attachments]\r\n";
  if (w.too_deep > 0)
    listing += "[" + std::to_string(w.too_deep) + " parts nested too deeply, left out]\r\n";

  out->readable = readable_text(block, body, listing);
  return true;
}

}  // namespace tavimo
