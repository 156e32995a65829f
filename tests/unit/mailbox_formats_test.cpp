// The mbox and Maildir formats and the RFC 5322 form of a mail file, as library functions:
// the cases that the end-to-end tests with mutt and Python do not single out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/addresses.hh"
#include "mail/inbound_message.hh"
#include "mail/mail_import.hh"
#include "mail/maildir.hh"
#include "mail/mbox.hh"
#include "mail/rfc5322_export.hh"

namespace tavimo {
namespace {

// Writing puts one > before each line that is "From " after any number of >, and reading takes one
// away: ">From there" is stored as ">>From there" and comes back as it was. "Fromage" and " From
// blank" do not match and stay untouched.
TEST(Mbox, QuotingIsTakenAwayExactlyOnce) {
  const std::string message =
      "From: a@example.org\nSubject: s\n\nFrom here\n>From there\n>>From far\nFromage\n"
      " From blank\n\nFrom Sun Dec 20 10:00:00 2026\nlast";
  std::string out;
  append_mbox_message(&out, "a@example.org", 0, message, "RO");
  // A backward search from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(out.rfind("From a@example.org Thu Jan  1 00:00:00 1970\n", 0), 0u) << out;
  // The Status line goes in as the last header. The text ended in "last" without a line end, so
  // one is added, and then the empty line that closes the message.
  EXPECT_NE(out.find("\nStatus: RO\n\n>From here\n>>From there\n>>>From far\nFromage\n"
                     " From blank\n\n>From Sun Dec 20 10:00:00 2026\nlast\n\n"),
            std::string::npos)
      << out;
  append_mbox_message(&out, "b@example.org", 86400, "Subject: two\n\nbody\n\n", "");
  const std::vector<MailboxMessage> back = read_mbox(out);
  ASSERT_EQ(back.size(), 2u);
  // What writing added to the message itself, the Status line and the final line end, stays in the
  // raw text; only the quoting and the closing empty line are taken away.
  EXPECT_EQ(back[0].raw,
            "From: a@example.org\nSubject: s\nStatus: RO\n\nFrom here\n>From there\n>>From far\n"
            "Fromage\n From blank\n\nFrom Sun Dec 20 10:00:00 2026\nlast\n");
  EXPECT_TRUE(back[0].seen);
  // An empty status writes no Status line. The message's own empty line at the end survives,
  // because only the one after it belongs to the format.
  EXPECT_EQ(back[1].raw, "Subject: two\n\nbody\n\n");
  EXPECT_FALSE(back[1].seen);
}

// "From " alone does not start a message: a sender and a date must follow. The seconds may be
// missing, and a zone or a CR may stand at the end.
TEST(Mbox, WhatStartsAMessage) {
  struct Case {
    const char* line;
    bool starts;
  } cases[] = {
      {"From a@example.org Sun Dec 20 10:00:00 2026", true},
      {"From MAILER-DAEMON Thu Jan  1 00:00:00 1970", true},
      {"From a@example.org  Sun Dec 20 10:00 2026 +0100", true},
      {"From a@example.org Sun Dec 20 10:00:00 2026\r", true},
      {"From the start", false},
      {"From me to you at 10:00", false},
      {"From: a@example.org", false},
      {">From a@example.org Sun Dec 20 10:00:00 2026", false},
      {"From ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_mbox_from_line(c.line), c.starts) << c.line;
}

TEST(Mbox, ReadsCrLfAndSkipsTextBeforeTheFirstMessage) {
  const std::string file =
      "junk\r\nFrom a@example.org Sun Dec 20 10:00:00 2026\r\nSubject: x\r\n\r\nFrom the body\r\n"
      "\r\nFrom b@example.org Sun Dec 20 10:00:01 2026\r\nStatus: O\r\n\r\nbody\r\n";
  const std::vector<MailboxMessage> m = read_mbox(file);
  ASSERT_EQ(m.size(), 2u);
  // "From the body" follows an empty line and is still text, since it has no date. The CR LF ends
  // are kept, but the empty line before the next From line is not part of the message.
  EXPECT_EQ(m[0].raw, "Subject: x\r\n\r\nFrom the body\r\n");
  EXPECT_EQ(m[1].raw, "Status: O\r\n\r\nbody\r\n");
  EXPECT_FALSE(m[1].seen);
  EXPECT_TRUE(read_mbox("").empty());
}

TEST(Mbox, StatusSays) {
  struct Case {
    const char* message;
    bool seen;
  } cases[] = {
      {"Status: RO\n\n", true},   {"status: R\n\n", true},
      {"Status: O\n\n", false},   {"Subject: x\n\nStatus: R\n", false},  // in the body
      {"X-Status: R\n\n", false}, {"", false},
  };
  // Only an R in the Status header itself counts. The header name may be in any case, and the
  // search ends at the empty line before the body.
  for (const Case& c : cases) EXPECT_EQ(status_says_seen(c.message), c.seen) << c.message;
}

TEST(Maildir, SeenFlag) {
  // Flags are looked for after ":2," alone, so the S in the host part of "1.Shost" means nothing.
  EXPECT_TRUE(maildir_seen("1.a.host:2,S"));
  EXPECT_TRUE(maildir_seen("1.a.host:2,FRS"));
  EXPECT_FALSE(maildir_seen("1.a.host:2,"));
  EXPECT_FALSE(maildir_seen("1.a.host:2,R"));
  EXPECT_FALSE(maildir_seen("1.Shost"));
  // A name never holds a separator or makes itself hidden, whatever the host is called.
  const std::string n = maildir_name(5, 7, "0123456789abcdef0123", "a/b:c");
  // The id is cut from 20 characters to 16, and the slash and colon of the host each become an
  // underscore.
  EXPECT_EQ(n, "5.M7H0123456789abcdef.a_b_c");
}

TEST(Rfc5322, ProgramHeaderAndOriginalHeaders) {
  ProgramHeader h;
  ASSERT_TRUE(parse_program_header(
      "From: ALICE \r\nTo:   BOB, CAROL\r\nDate: 20/12/26  10:00:00\r\n\r\nx", &h));
  // Blanks around a value are trimmed, those inside it stay, as the two in the date show.
  EXPECT_EQ(h.from, "ALICE");
  EXPECT_EQ(h.to, "BOB, CAROL");
  EXPECT_EQ(h.date, "20/12/26  10:00:00");
  EXPECT_FALSE(parse_program_header("From: ALICE\nTo: BOB\nDate: x\nbody\n", &h));
  EXPECT_FALSE(parse_program_header("PK\x03\x04", &h));

  struct Case {
    const char* body;
    size_t length;
  } cases[] = {
      {"From: a\nSubject: s\n\ntext", 20},
      {"From: a\nTo: b\nCc: c\nDate: d\nSubject: s\n\n", 40},
      {"To: b\nFrom: a\n\n", 0},       // out of order
      {"From: a\nFrom: b\n\n", 0},     // twice
      {"Subject: s\n\n", 0},           // no From
      {"From: a\nX-Other: y\n\n", 0},  // another header
      {"From: a\nSubject: s", 0},      // no empty line
      {"Dear Bob,\n\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(original_headers_length(c.body), c.length) << c.body;
}

// Header lines stay within what mail allows, however long or foreign the original was.
TEST(Rfc5322, LongAndForeignHeadersAreEncodedAndFolded) {
  std::string subject;
  for (int i = 0; i < 300; ++i) subject += "Grüße ";
  subject += std::string(2000, 'x');
  MailFile f;
  f.bytes =
      "From: x@example.org\r\nTo:   BOB\r\nDate: 20/12/26  10:00:00\r\n\r\n"
      "From: \"Müller, Jörg\" <jm@example.org>\r\nSubject: " +
      subject + "\r\n\r\n" + std::string(1500, 'y') + "\r\n";
  const ExportedMessage m = export_message(f, {"BOB", {"example.org"}, {}});
  const std::string headers = m.text.substr(0, m.text.find("\n\n") + 1);
  size_t at = 0;
  while (at < headers.size()) {
    const size_t nl = headers.find('\n', at);
    const std::string line = headers.substr(at, nl - at);
    EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
    for (unsigned char c : line) ASSERT_LT(c, 0x80) << line;
    at = nl + 1;
  }
  EXPECT_NE(headers.find("From: =?UTF-8?B?"), std::string::npos) << headers;
  EXPECT_NE(headers.find(" <jm@example.org>\n"), std::string::npos) << headers;
  EXPECT_EQ(m.envelope_sender, "jm@example.org");
  EXPECT_NE(headers.find("Content-Transfer-Encoding: quoted-printable\n"), std::string::npos);
  EXPECT_NE(m.text.find(std::string(75, 'y') + "=\n"), std::string::npos);
}

// An imported message's sender is a user's name only when the address is this office's.
TEST(MailImport, SenderIsAUserOnlyAtThisOfficesDomains) {
  OfficeConfig config;
  config.aliases = {
      {"bob.smith@example.org", "BOB"}, {"postmaster", "CAROL"}, {"john.smith", "JOHN SMITH"}};
  const OfficeSenders senders({"ALICE", "BOB", "CAROL", "JOHN SMITH"},
                              {"host.example", "localhost"}, config);
  struct Case {
    const char* address;
    const char* line;
  } cases[] = {
      {"alice@host.example", "ALICE "},
      {"<Alice@HOST.example>", "ALICE "},
      {"alice+lists@localhost", "ALICE "},
      {"alice", "ALICE "},
      {"john.smith@host.example", "JOHN SMITH "},  // an alias of the local part
      {"bob.smith@example.org", "BOB "},           // an alias of the whole address
      {"postmaster@host.example", "CAROL "},
      {"postmaster@elsewhere.org", "postmaster@elsewhere.org"},
      {"alice@elsewhere.org", "alice@elsewhere.org"},
      {"dave@host.example", "dave@host.example"},
      {"", "(unknown sender)"},
      {"a\x1b[2J@elsewhere.org", "a[2J@elsewhere.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(senders.from_line(c.address), c.line) << c.address;
}

// An exported message's sender comes back in as its writer: the address is the one mail
// from the writer goes out from, an alias of tavimo.conf where there is one. A name that no
// address can stand for has no address, rather than one that is somebody else's.
TEST(MailExport, TheSenderMapsBackToItsWriter) {
  ExportContext context;
  context.mailbox_name = "CAROL";
  context.domains = {"tavimo.test", "localhost"};
  context.config.aliases = {{"bob.smith@tavimo.test", "BOB"}, {"j.smith", "JOHN SMITH"}};
  // J_RG: the user an address made up for JÖRG would name.
  const OfficeSenders senders({"ALICE", "BOB", "CAROL", "JOHN SMITH", "J_RG", "JÖRG"},
                              context.domains, context.config);
  struct Case {
    const char* writer;
    const char* from;  // the From header's value, "" when it holds no address
    const char* line;  // the From line of the message imported again
  } cases[] = {
      {"ALICE", "ALICE <alice@tavimo.test>", "ALICE "},
      {"BOB", "BOB <bob.smith@tavimo.test>", "BOB "},
      {"JOHN SMITH", "JOHN SMITH <j.smith@tavimo.test>", "JOHN SMITH "},
      {"JÖRG", "", "(unknown sender)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    MailFile f;
    f.bytes = std::string("From: ") + c.writer +
              " \r\nTo:   CAROL\r\nDate: 20/12/26  10:00:00\r\n\r\nHello\r\n";
    const ExportedMessage m = export_message(f, context);
    const std::string from = m.text.substr(0, m.text.find('\n'));
    if (*c.from != '\0') {
      EXPECT_EQ(from, std::string("From: ") + c.from);
      EXPECT_EQ(m.envelope_sender, user_address(context.config, c.writer, context.domains));
    } else {
      EXPECT_TRUE(from.ends_with(" :;")) << from;
      EXPECT_EQ(from.find('@'), std::string::npos) << from;
      EXPECT_EQ(m.envelope_sender, "MAILER-DAEMON");
    }
    InboundMessage in;
    std::string why;
    ASSERT_TRUE(convert_inbound(m.text, &in, &why)) << why;
    EXPECT_EQ(senders.from_line(in.sender), c.line) << in.sender;
  }
}

TEST(Rfc5322, DatesAreUtc) {
  EXPECT_EQ(rfc5322_date(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  // The number is 20807 days of 86400 seconds plus 36000 seconds, which is 10:00; 20807 leaves 3
  // when divided by 7, and three days after a Thursday is a Sunday.
  EXPECT_EQ(rfc5322_date(1797760800), "Sun, 20 Dec 2026 10:00:00 +0000");
}

}  // namespace
}  // namespace tavimo
