// What goes out: addresses as a user may type them, the address of a user, the message a
// mail server is handed, and the drafts the answer keys start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/addresses.hh"
#include "directory/office_config.hh"
#include "mail/outbound_message.hh"
#include "send/answer.hh"
#include "send/handover.hh"
#include "send/mail_out.hh"

namespace tavimo {
namespace {

TEST(Mailbox, PlainAddressesOnly) {
  struct Case {
    const char* address;
    bool ok;
  };
  const Case cases[] = {
      {"bob@example.org", true},
      {"bob.smith+news@mail.example.org", true},
      {"o'brien@example.org", true},
      {"a@b", true},
      {"-oi@example.org", false},  // would read as an option
      {"\"bob smith\"@example.org", false},
      {"bob@[127.0.0.1]", false},
      {"<bob@example.org>", false},
      {"bob@example.org>", false},
      {"bob@@example.org", false},
      {"bob@example..org", false},
      {".bob@example.org", false},
      {"bob.@example.org", false},
      {"bob@-example.org", false},
      {"bob@example.org-", false},
      {"bob\r\nbcc@example.org", false},
      {"bo\x01@example.org", false},
      {"bob@exa mple.org", false},
      {"bob", false},
      {"@example.org", false},
      {"bob@", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_mailbox(c.address), c.ok) << c.address;
  EXPECT_TRUE(is_mailbox(std::string(64, 'a') + "@example.org"));
  EXPECT_FALSE(is_mailbox(std::string(65, 'a') + "@example.org"));
  EXPECT_FALSE(is_mailbox("a@" + std::string(64, 'b') + ".org"));  // a label of 64
}

// The user's address comes back to the user through the same aliases the agent reads.
TEST(UserAddress, ComesBackToTheSameUser) {
  OfficeConfig config;
  config.aliases = {{"postmaster", "ALICE"},
                    {"bob.smith@example.org", "BOB"},
                    {"carol", "DAVE"},
                    {"carol.c", "CAROL"}};
  const std::vector<std::string> domains = {"example.org", "host.example.org"};
  EXPECT_EQ(user_address(config, "ALICE", domains), "alice@example.org");
  EXPECT_EQ(user_address(config, "BOB", domains), "bob.smith@example.org");
  // CAROL's own local part names DAVE: her alias is her address.
  EXPECT_EQ(user_address(config, "CAROL", domains), "carol.c@example.org");
  EXPECT_EQ(user_address(config, "JÖRG", domains), "");
  for (const char* name : {"ALICE", "BOB", "CAROL"})
    EXPECT_EQ(recipient_name(config, user_address(config, name, domains)), name);
}

TEST(OutgoingText, TheComposersHeaderAndTheSubjectLineLeaveTheBody) {
  struct Case {
    const char* composed;
    const char* subject;
    const char* body;
  };
  const Case cases[] = {
      {"From: ALICE \r\nTo:   bob@x.org\r\nDate: 02/01/27  10:00:00\r\n\r\nSubject: Hi\r\n\r\n"
       "Hello\r\n",
       "Hi", "Hello\n"},
      {"From: ALICE \r\nTo:   bob@x.org\r\nDate: 02/01/27  10:00:00\r\n\r\nHello\r\n", "",
       "Hello\n"},
      {"From: ALICE \r\n\r\nsubject:   Lower case  \r\nText", "Lower case", "Text\n"},
      {"Hello\r\nSubject: not first\r\n", "", "Hello\nSubject: not first\n"},
      // The editor's soft line breaks are line ends.
      {"Subject: S\r\n\r\nlong\x8d\nline\r\n", "S", "long\nline\n"},
  };
  for (const Case& c : cases) {
    const OutgoingText t = outgoing_text(c.composed);
    EXPECT_EQ(t.subject, c.subject) << c.composed;
    EXPECT_EQ(t.body, c.body) << c.composed;
  }
}

std::string headers_of(const std::string& message) {
  return message.substr(0, message.find("\n\n") + 1);
}

// A full name or subject holding CR LF and a header adds neither a header nor a recipient.
TEST(OutboundMessage, NoTextCanAddAHeader) {
  OutboundMessage m;
  m.from_name = "Eve\r\nBcc: spy@evil.example";
  m.from_address = "eve@example.org";
  m.to = {"bob@example.org"};
  m.subject = "Hi\r\nBcc: spy2@evil.example";
  m.message_id = "1.2@example.org";
  m.in_reply_to = "x> <y@evil.example";  // not an id: left out
  m.date = 1798880000;
  m.text = "Body\r\nBcc: spy3@evil.example\r\n";
  const std::string out = format_outbound(m);
  const std::string h = headers_of(out);
  EXPECT_EQ(h.find("\nBcc:"), std::string::npos) << out;
  EXPECT_EQ(h.find("\r"), std::string::npos) << out;
  EXPECT_EQ(h.find("In-Reply-To"), std::string::npos) << out;
  size_t froms = 0;
  for (size_t at = 0; (at = h.find("From: ", at)) != std::string::npos; ++at) ++froms;
  EXPECT_EQ(froms, 1u) << out;
  EXPECT_NE(out.find("\n\nBody\nBcc: spy3@evil.example\n"), std::string::npos) << out;
}

TEST(OutboundMessage, Utf8GoesQuotedPrintableAndAnswersCarryTheirThread) {
  OutboundMessage m;
  m.from_name = "Jörg Müller";
  m.from_address = "joerg@example.org";
  m.to = {"bob@example.org"};
  m.cc = {"carol@example.org"};
  m.subject = "Re: Grüße";
  m.message_id = "2.3@example.org";
  m.in_reply_to = "parent@elsewhere.test";
  m.references = {"root@elsewhere.test"};
  m.date = 1798880000;
  m.text = std::string("Gr\x81\xe1") + "e\r\n";  // code page 437
  const std::string out = format_outbound(m);
  const std::string h = headers_of(out);
  EXPECT_NE(h.find("From: =?"), std::string::npos) << out;
  EXPECT_NE(h.find("Cc: carol@example.org\n"), std::string::npos) << out;
  EXPECT_NE(h.find("Subject: Re: =?"), std::string::npos) << out;
  EXPECT_NE(h.find("In-Reply-To: <parent@elsewhere.test>\n"), std::string::npos) << out;
  EXPECT_NE(h.find("References: <root@elsewhere.test> <parent@elsewhere.test>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(h.find("Message-Id: <2.3@example.org>\n"), std::string::npos) << out;
  EXPECT_NE(h.find("Content-Type: text/plain; charset=UTF-8\n"), std::string::npos) << out;
  EXPECT_NE(h.find("Content-Transfer-Encoding: quoted-printable\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\nGr=C3=BC=C3=9Fe\n"), std::string::npos) << out;
}

TEST(Handover, TheCommandLineEndsOptionsBeforeTheAddresses) {
  OfficeConfig config;
  config.sendmail_command = {"/usr/sbin/sendmail", "-C", "/etc/alt"};
  EXPECT_EQ(sendmail_argv(config, "alice@example.org", {"a@x.org", "b@y.org"}),
            (std::vector<std::string>{"/usr/sbin/sendmail", "-C", "/etc/alt", "-oi", "-f",
                                      "alice@example.org", "--", "a@x.org", "b@y.org"}));
}

const char* const kDelivered =
    "From: otto@elsewhere.test\r\nTo:   ALICE\r\nDate: 02/01/27  10:00:00\r\n\r\n"
    "From: Otto <otto@elsewhere.test>\r\nReply-To: lists@elsewhere.test\r\n"
    "To: alice@example.org, Bob <bob@example.org>\r\nCc: carol@elsewhere.test, Alice "
    "<ALICE@example.org>\r\nDate: Sat, 2 Jan 2027 10:00:00 +0100\r\nSubject: Plan\r\n"
    "Message-ID: <plan@elsewhere.test>\r\n\r\nThe plan.\r\n\r\nOtto\r\n";

TEST(AnswerDraft, RepliesAndForwardsOfMailFromOutside) {
  const std::vector<std::string> own = {"ALICE", "alice@example.org"};
  const Draft reply = answer_draft(Answer::kReply, kDelivered, own);
  EXPECT_EQ(reply.recipients, "lists@elsewhere.test");
  EXPECT_EQ(reply.in_reply_to, "plan@elsewhere.test");
  EXPECT_TRUE(reply.cc.empty());
  EXPECT_EQ(reply.text,
            "Subject: Re: Plan\r\n\r\nOtto <otto@elsewhere.test> wrote:\r\n> The plan.\r\n>\r\n"
            "> Otto\r\n\r\n");

  const Draft all = answer_draft(Answer::kReplyAll, kDelivered, own);
  EXPECT_EQ(all.recipients, "lists@elsewhere.test, bob@example.org, carol@elsewhere.test");
  EXPECT_EQ(all.cc, (std::set<std::string>{"bob@example.org", "carol@elsewhere.test"}));

  const Draft fwd = answer_draft(Answer::kForward, kDelivered, own);
  EXPECT_EQ(fwd.recipients, "");
  EXPECT_EQ(fwd.text.rfind("Subject: Fwd: Plan\r\n\r\n\r\n-------- Forwarded message --------\r\n"
                           "From: otto@elsewhere.test\r\n",
                           0),
            0u)
      << fwd.text;
  EXPECT_EQ(fwd.in_reply_to, "");
}

TEST(AnswerDraft, RepliesToOfficeMail) {
  const char* office =
      "From: BOB \r\nTo:   ALICE, CAROL, K\r\nDate: 02/01/27  10:00:00\r\n\r\n"
      "Subject: Re: Lunch\r\n\r\nNoon?\r\n";
  const std::vector<std::string> own = {"ALICE", "alice@example.org"};
  const Draft reply = answer_draft(Answer::kReply, office, own);
  EXPECT_EQ(reply.recipients, "BOB");
  EXPECT_EQ(reply.text, "Subject: Re: Lunch\r\n\r\nBOB wrote:\r\n> Noon?\r\n\r\n");
  EXPECT_EQ(reply.in_reply_to, "");
  EXPECT_EQ(answer_draft(Answer::kReplyAll, office, own).recipients, "BOB, CAROL, K");
  // An answer to all of the user's own message to the user alone still has a recipient.
  const char* own_mail =
      "From: ALICE \r\nTo:   ALICE\r\nDate: 02/01/27  10:00:00\r\n\r\n"
      "Subject: Note\r\n\r\nTo self.\r\n";
  EXPECT_EQ(answer_draft(Answer::kReplyAll, own_mail, own).recipients, "ALICE");
  // Without a subject line, the reply has one of its own.
  const Draft bare = answer_draft(
      Answer::kReply, "From: BOB \r\nTo:   ALICE\r\nDate: 02/01/27  10:00:00\r\n\r\nHi\r\n", own);
  EXPECT_EQ(bare.text.rfind("Subject: Re: \r\n", 0), 0u) << bare.text;
}

}  // namespace
}  // namespace tavimo
