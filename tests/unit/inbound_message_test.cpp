/*
 * Feeds raw mail text to convert_inbound and checks the readable text and the envelope facts it
 * fills in. The table of MimeCase rows covers headers, charsets, transfer encodings, multiparts
 * and HTML, each compared in full with the expected text. Separate tests cover the sender, id,
 * date and delivery addresses, a refused empty input, and the limits on nesting and header length.
 * Inputs and expected texts are written with bare LF, and lf_to_crlf adapts the expected side
 * because the converter's output uses CR LF.
 */
#include "mail/inbound_message.hh"

#include <gtest/gtest.h>

#include <string>

namespace tavimo {
namespace {

using namespace std::string_literals;

// Puts a CR before every LF without looking back, so text that already has CR LF would get a
// second CR. Expected texts must therefore use bare LF.
std::string lf_to_crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The check is a non-fatal EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value. After a failure the caller still gets m, with the error text in the log.
InboundMessage convert(const std::string& raw) {
  InboundMessage m;
  std::string error;
  EXPECT_TRUE(convert_inbound(raw, &m, &error)) << error;
  return m;
}

// raw is a std::string because one row holds a NUL byte, which a plain C string would end at.
struct MimeCase {
  const char* what;
  std::string raw;       // LF line ends; the converter sees them as they are
  std::string readable;  // LF line ends here, CR LF in the result
};

// gtest finds this by argument-dependent lookup, so it must stay in MimeCase's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const MimeCase& c, std::ostream* os) {
  *os << c.what;
}

class MimeCases : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeCases, ReadableText) {
  const MimeCase& c = GetParam();
  EXPECT_EQ(convert(c.raw).readable, lf_to_crlf(c.readable)) << c.what;
}

// Ends without the blank line that closes a header, so a row can add its own MIME headers before
// the body. kBlock is the same header as shown to the reader, with the blank line.
const std::string kHead =
    "From: Ann Smith <ann@Example.ORG>\n"
    "To: bob@example.org\n"
    "Subject: hello\n";
const std::string kBlock =
    "From: Ann Smith <ann@Example.ORG>\n"
    "To: bob@example.org\n"
    "Subject: hello\n"
    "\n";

// Attachment sizes count decoded bytes: "AAECAwQF" is eight base64 characters, so 6 bytes, and in
// "!!!!AAAA@@" only AAAA decodes, giving 3. The line end before a boundary belongs to the
// boundary, so "root:x:0:0" counts 10. In the control-byte row the literal is split after \x9B
// because the hex escape would otherwise swallow the following 1, and the s suffix keeps the text
// after \0.
INSTANTIATE_TEST_SUITE_P(
    Inbound, MimeCases,
    ::testing::Values(
        MimeCase{"plain text, no MIME", kHead + "\nline one\nline two\n",
                 kBlock + "line one\nline two\n"},
        MimeCase{"headers in the fixed order, folded and encoded ones readable",
                 "Subject: =?UTF-8?B?R3LDvMOfZQ==?= an\n die Welt\n"
                 "Date: Mon, 7 Dec 2026 10:00:00 +0100\n"
                 "Cc: =?ISO-8859-1?Q?J=F6rg?= <j@x.de>\n"
                 "To: b@x.de\nFrom: a@x.de\nX-Other: not shown\n\nText\n",
                 "From: a@x.de\nTo: b@x.de\nCc: Jörg <j@x.de>\n"
                 "Date: Mon, 7 Dec 2026 10:00:00 +0100\nSubject: Grüße an die Welt\n\nText\n"},
        MimeCase{"quoted-printable latin-1",
                 kHead + "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
                         "Content-Transfer-Encoding: quoted-printable\n\nK=E4se und =\nBrot\n",
                 kBlock + "Käse und Brot\n"},
        MimeCase{"base64 UTF-8",
                 kHead + "Content-Type: text/plain; charset=utf-8\n"
                         "Content-Transfer-Encoding: base64\n\nw6ljb2xlCg==\n",
                 kBlock + "école\n"},
        MimeCase{"unknown charset: valid UTF-8 kept",
                 kHead + "Content-Type: text/plain; charset=x-nobody-knows\n\nna\xC3\xAFve\n",
                 kBlock + "naïve\n"},
        MimeCase{"unknown charset, not UTF-8: read as Windows-1252",
                 kHead + "Content-Type: text/plain; charset=x-nobody-knows\n\ncaf\xE9 \x80\n",
                 kBlock + "café €\n"},
        MimeCase{"first text part is the body, the rest attachment lines",
                 kHead + "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n"
                         "Content-Type: text/plain\n\nthe text\n--XX\n"
                         "Content-Type: application/pdf; name=report.pdf\n"
                         "Content-Transfer-Encoding: base64\n\nAAECAwQF\n--XX\n"
                         "Content-Type: text/plain\nContent-Disposition: attachment; "
                         "filename=\"../../etc/passwd\"\n\nroot:x:0:0\n--XX--\n",
                 kBlock + "the text\n\n[attachment report.pdf, application/pdf, 6 bytes]\n"
                          "[attachment ../../etc/passwd, text/plain, 10 bytes]\n"},
        MimeCase{"alternative: the plain text, not the HTML",
                 kHead + "Content-Type: multipart/alternative; boundary=B\n\n--B\n"
                         "Content-Type: text/plain\n\nplain\n--B\nContent-Type: text/html\n\n"
                         "<p>rich</p>\n--B--\n",
                 kBlock + "plain\n"},
        MimeCase{"HTML only becomes text",
                 kHead + "Content-Type: text/html; charset=utf-8\n\n<html><head><style>p{}</style>"
                         "</head><body><p>Hello&nbsp;<b>you</b> &amp; me</p><ul><li>one<li>two"
                         "</ul><script>alert(1)</script>bye &#233;</body></html>\n",
                 kBlock + "Hello you & me\n\n* one\n* two\n\nbye é\n"},
        MimeCase{"control bytes and escapes never reach the screen",
                 "From: a@x.de\nSubject: =?UTF-8?Q?x=1B]2;owned=07y=C2=9B2J?=\n\n"
                 "t\x1b[2Jx\x07 \xC2\x9B"
                 "1m\0z\x1a\n"s,
                 "From: a@x.de\nSubject: x]2;ownedy2J\n\nt[2Jx 1mz\n"},
        MimeCase{"CR and CR LF line ends", kHead + "\na\r\nb\rc\n", kBlock + "a\nb\nc\n"},
        MimeCase{"only headers", kHead, kBlock},
        MimeCase{"broken base64 and quoted-printable decode what they can",
                 kHead + "Content-Type: multipart/mixed; boundary=Q\n\n--Q\n"
                         "Content-Transfer-Encoding: quoted-printable\n\nbad =ZZ soft=\n--Q\n"
                         "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n"
                         "!!!!AAAA@@\n--Q--\n",
                 kBlock + "bad =ZZ soft\n\n[attachment (no name), image/png, 3 bytes]\n"}));

// Only the domain is put in lower case; the part before the @ keeps its capitals. Display name and
// angle brackets are dropped. The start of 2015 in UTC is 1420070400, so ten seconds later gives
// the expected date.
TEST(Inbound, EnvelopeFacts) {
  InboundMessage m = convert(
      "Delivered-To: Bob@Example.org\nDelivered-To: <carol@example.org>\n"
      "From: \"Ann\" <Ann.Smith@Example.ORG>\nMessage-ID: <abc.123@example.org>\n"
      "Date: Thu, 01 Jan 2015 00:00:10 +0000\n\nx\n");
  EXPECT_EQ(m.sender, "Ann.Smith@example.org");
  EXPECT_EQ(m.message_id, "abc.123@example.org");
  EXPECT_EQ(m.date, 1420070410);
  EXPECT_EQ(m.delivered_to, (std::vector<std::string>{"Bob@example.org", "carol@example.org"}));

  // With no From header the sender is taken from Sender. A missing id gives an empty string and a
  // missing date gives 0.
  InboundMessage none = convert("Sender: list@Lists.Example\nSubject: s\n\nx\n");
  EXPECT_EQ(none.sender, "list@lists.example");
  EXPECT_EQ(none.message_id, "");
  EXPECT_EQ(none.date, 0);
}

TEST(Inbound, NotAMessage) {
  InboundMessage m;
  std::string error;
  EXPECT_FALSE(convert_inbound("", &m, &error));
  EXPECT_FALSE(error.empty());
}

// Thousands of nested parts: the walk stops at its limit and says so, and nothing overflows.
TEST(Inbound, DeepNestingIsCut) {
  std::string raw = "From: a@x.de\nContent-Type: multipart/mixed; boundary=b0\n\n";
  const int depth = 5000;
  // Each turn opens a part of the boundary declared before it and declares the next: the first
  // writes --b0 and announces b1. No boundary is ever closed.
  for (int i = 1; i <= depth; ++i)
    raw += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
           std::to_string(i) + "\n\n";
  raw += "--b" + std::to_string(depth) + "\nContent-Type: text/plain\n\ndeep\n";
  InboundMessage m = convert(raw);
  EXPECT_NE(m.readable.find("nested too deeply"), std::string::npos) << m.readable.substr(0, 400);
  // The CR LF in the pattern matters: the notice itself contains "deep" inside "deeply", and only
  // the innermost body would have it at a line end.
  EXPECT_EQ(m.readable.find("deep\r\n"), std::string::npos);
}

// The header is cut but the body is not. The 1 MiB subject shrinks to kMaxHeaderShown bytes plus
// three more, while the 5 MiB line comes through whole and gains the CR LF that the input lacks.
TEST(Inbound, HugeHeaderAndLongLineAreCutOrKept) {
  const std::string subject(1 << 20, 's');
  const std::string line(5 << 20, 'x');
  InboundMessage m = convert("From: a@x.de\nSubject: " + subject + "\n\n" + line);
  const size_t at = m.readable.find("Subject: ");
  // Stops before npos could be used as the start of the next search.
  ASSERT_NE(at, std::string::npos);
  const size_t end = m.readable.find("\r\n", at);
  EXPECT_EQ(end - at, std::string("Subject: ").size() + kMaxHeaderShown + 3);
  EXPECT_NE(m.readable.find(line + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tavimo
