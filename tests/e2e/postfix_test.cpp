// tavimo-deliver behind a real Postfix that sends it every local recipient: an instance of its own
// in a temporary folder (own configuration and queue, no network listener at all), mail sent with
// sendmail as cron sends it, each exit status seen through Postfix as delivered, bounced or
// deferred. The instance is stopped by its own master's pid, never by name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "driver/vterm_driver.hh"
#include "e2e/deliver_fixture.hh"
#include "e2e/postfix_fixture.hh"

namespace tavimo::test {
namespace {

struct PostfixTest : ::testing::Test {
  DeliverOffice office;
  PostfixInstance postfix;
  void SetUp() override {
    if (!fs::exists("/usr/sbin/postfix")) GTEST_SKIP() << "Postfix is not installed";
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
    ASSERT_TRUE(postfix.start(office, &why)) << why;
  }
  bool arrived(size_t user, size_t count = 1) {
    return eventually([&] { return office.messages(user).size() >= count; });
  }
};

TEST_F(PostfixTest, CronMailArrivesAndShowsInTheReader) {
  ASSERT_EQ(postfix.cron_mail("tvalice",
                              "From: root (Cron Daemon)\nTo: tvalice\n"
                              "Subject: Cron <root@tavimo> run-parts /etc/cron.daily\n"
                              "Content-Type: text/plain; charset=UTF-8\n\n"
                              "backup finished: 42 files\n"),
            0);
  ASSERT_TRUE(arrived(0)) << postfix.log();
  EXPECT_TRUE(eventually([&] { return postfix.log().find("status=sent") != std::string::npos; }))
      << postfix.log();

  VTerm t(TAVIMO_BINARY, office.office().options(office.user(0), {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  EXPECT_TRUE(shows(t, "From: root@tavimo.test"));
  EXPECT_TRUE(shows(t, "Subject: Cron <root@tavimo> run-parts /etc/cron.daily"));
  EXPECT_TRUE(shows(t, "backup finished: 42 files"));
}

// 67 bounces: the bounce comes back to the sender, a user here, through the agent again.
TEST_F(PostfixTest, UnknownUserBounces) {
  ASSERT_EQ(postfix.sendmail("tvbob@tavimo.test", "tvnobody", "Subject: lost\n\nhello?\n"), 0);
  ASSERT_TRUE(arrived(1)) << postfix.log();
  EXPECT_TRUE(eventually([&] {
    return postfix.log().find("dsn=5.1.1, status=bounced") != std::string::npos;
  })) << postfix.log();
  const std::string bounce = office.message(1);
  EXPECT_NE(bounce.find("Undelivered Mail Returned to Sender"), std::string::npos) << bounce;
  EXPECT_NE(bounce.find("tavimo-deliver: tvnobody: no"), std::string::npos) << bounce;
}

// 75 defers, with nothing left in the mailbox; once the cause is gone the retry delivers one
// copy.
TEST_F(PostfixTest, TemporaryFailureIsDeferredAndTheRetryDeliversOnce) {
  fs::remove_all(office.maildir(2));
  ASSERT_EQ(postfix.sendmail("tvbob@tavimo.test", "tvcarol", "Subject: later\n\nretry me\n"), 0);
  ASSERT_TRUE(eventually([&] {
    return postfix.log().find("status=deferred") != std::string::npos;
  })) << postfix.log();
  EXPECT_NE(postfix.log().find("dsn=4."), std::string::npos) << postfix.log();
  // The queue manager moves the message to the deferred queue after it logs the deferral.
  EXPECT_TRUE(eventually([&] { return !postfix.deferred_queue_empty(); }));

  ASSERT_EQ(::mkdir(office.maildir(2).c_str(), 0700), 0);
  ASSERT_EQ(RightsOffice::admin(
                {"--dir", office.dir(), "protect", "TVCAROL", "--owner", office.user(2).name}),
            0);
  ASSERT_EQ(postfix.flush_queue(), 0);
  ASSERT_TRUE(arrived(2)) << postfix.log();
  EXPECT_TRUE(eventually([&] { return postfix.deferred_queue_empty(); })) << postfix.log();
  EXPECT_EQ(office.messages(2).size(), 1u);
  EXPECT_NE(office.message(2).find("retry me"), std::string::npos);
}

}  // namespace
}  // namespace tavimo::test
