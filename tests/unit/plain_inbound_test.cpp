#include "mail/plain_inbound.hh"

#include <gtest/gtest.h>

#include <string>

namespace tavimo {
namespace {

// What the GMime reader makes of `raw`, field by field, beside the plain reader's.
void expect_same_as_gmime(const std::string& raw) {
  InboundMessage plain, mime;
  std::string error;
  ASSERT_TRUE(convert_plain_inbound(raw, &plain)) << raw;
  ASSERT_TRUE(convert_mime_inbound(raw, &mime, &error)) << error;
  EXPECT_EQ(plain.readable, mime.readable) << raw;
  EXPECT_EQ(plain.sender, mime.sender) << raw;
  EXPECT_EQ(plain.message_id, mime.message_id) << raw;
  EXPECT_EQ(plain.date, mime.date) << raw;
  EXPECT_EQ(plain.delivered_to, mime.delivered_to) << raw;
  EXPECT_EQ(plain.delivered_to_here, mime.delivered_to_here) << raw;
}

// Mail that needs no MIME work reads exactly as GMime reads it, with either line end.
TEST(PlainInbound, ReadsAsGMimeDoes) {
  const std::string cases[] = {
      // cron, as Postfix hands it over
      "Return-Path: <root@tavimo.test>\nDelivered-To: alice@tavimo.test\nReceived: by tavimo.test "
      "(Postfix, from userid 0)\n\tid 4F2A1C0; Sun, 20 Dec 2026 02:00:01 +0000 (UTC)\n"
      "From: root@tavimo.test (Cron Daemon)\nTo: alice@tavimo.test\n"
      "Subject: Cron <root@tavimo> run-parts /etc/cron.daily\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n"
      "Message-Id: <20261220020001.4F2A1C0@tavimo.test>\n"
      "Date: Sun, 20 Dec 2026 02:00:01 +0000 (UTC)\n\nbackup finished: 42 files\ncaf\xC3\xA9\n",
      "From: Ann  Smith <ann@Example.ORG>\nReply-To: list@x.y\nTo: a@b, Bob <bob@x.y>\nCc: carol\n"
      "Date: Mon, 7 Dec 2026 10:00 -0130\nSubject:   folded\n  subject line\n\nx\n\n\n",
      "From: a@x\nSender: s@Y.Z\nDate: 7 Dec 2026 10:00:00 GMT\n\n",
      "Sender: s@Y.Z\nSubject: no from\nContent-Type: text/plain\n\nbody without end",
      "From: a@x\nContent-Type: TEXT/PLAIN; charset=\"us-ascii\"\n\ntab\there\x7f and "
      "\x1b[2J escape\n",
      // the benchmark's report: quoted-printable UTF-8, trace headers
      "Return-Path: <ann@example.org>\nReceived: from mx.example.org (mx.example.org "
      "[192.0.2.7])\n\tby tavimo.test (Postfix) with ESMTPS id 4F2A1C0;\n\tSun, 20 Dec 2026 "
      "10:00:00 +0000 (UTC)\nFrom: Ann Smith <ann@example.org>\nTo: somebody@tavimo.test\n"
      "Subject: Weekly report number 5\nDate: Sun, 20 Dec 2026 10:00:00 +0000\n"
      "Message-ID: <report.5@example.org>\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Line 0: caf=C3=A9 open, 1=3D1.\nA soft=\n break and =1B[2J an escape.\nlast=",
  };
  for (const std::string& c : cases) {
    expect_same_as_gmime(c);
    std::string crlf;
    for (char ch : c) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    expect_same_as_gmime(crlf);
  }
}

// Anything it is not sure of is left to GMime.
TEST(PlainInbound, LeavesMimeWorkToGMime) {
  const char* const cases[] = {
      "From: a@x\nContent-Type: text/html\n\n<p>x</p>\n",
      "From: a@x\nContent-Type: text/plain; charset=iso-8859-1\n\nx\n",
      "From: a@x\nContent-Type: text/plain; format=flowed\n\nx\n",
      "From: a@x\nContent-Transfer-Encoding: quoted-printable\n\nx=3d\n",
      "From: a@x\nContent-Transfer-Encoding: quoted-printable\n\nbad =Z\n",
      "From: a@x\nContent-Transfer-Encoding: quoted-printable\n\nblank at the end \n",
      "From: a@x\nContent-Transfer-Encoding: base64\n\neA==\n",
      "From: a@x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n",
      "From: a@x\nContent-Disposition: attachment\n\nx\n",
      "From: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <a@x>\n\nx\n",
      "From: \"Smith, Ann\" <a@x>\n\nx\n",
      "From: J. Smith <a@x>\n\nx\n",
      "From: group: a@x;\n\nx\n",
      "From: a@x\nFrom: b@y\n\nx\n",
      "From: a@x\nSubject: caf\xC3\xA9\n\nx\n",
      "From: a@x\nDate: yesterday\n\nx\n",
      "From: a@x\nMessage-ID: not bracketed\n\nx\n",
      "From: a@x\nSubject: only headers",
      " folded first\nFrom: a@x\n\nx\n",
  };
  for (const char* c : cases) {
    InboundMessage m;
    EXPECT_FALSE(convert_plain_inbound(c, &m)) << c;
  }
}

}  // namespace
}  // namespace tavimo
