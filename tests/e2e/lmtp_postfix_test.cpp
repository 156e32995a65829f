// tavimo-deliver --lmtp behind a real Postfix: the socket held by
// systemd-socket-activate (a process per connection, the connection on standard input and
// output, as the packaged socket unit does it), Postfix's lmtp client handing over the local
// mail. The activator and the Postfix instance are stopped by their own pids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/guide_lines.hh"
#include "e2e/postfix_fixture.hh"

namespace tavimo::test {
namespace {

// systemd-socket-activate listening on a Unix socket, one tavimo-deliver --lmtp per
// connection.
class SocketActivator {
 public:
  ~SocketActivator() { stop(); }

  bool start(const DeliverOffice& office, std::string* why) {
    char tmpl[] = "/tmp/tavimo-lmtp-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return fail(why, "mkdtemp failed");
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    socket_ = dir_ + "/lmtp";
    pid_ = ::fork();
    if (pid_ == 0) {
      const char* argv[] = {"/usr/bin/systemd-socket-activate",
                            "--accept",
                            "--inetd",
                            "-l",
                            socket_.c_str(),
                            TAVIMO_DELIVER_BINARY,
                            "--lmtp",
                            "--office",
                            office.dir().c_str(),
                            nullptr};
      ::execv(argv[0], const_cast<char**>(argv));
      _exit(127);
    }
    if (pid_ < 0) return fail(why, "fork failed");
    if (!eventually([&] { return fs::exists(socket_); }, 20))
      return fail(why, "systemd-socket-activate made no socket");
    // Postfix's lmtp client connects as postfix; the package's unit gives the socket to it.
    ::chmod(socket_.c_str(), 0666);
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  const std::string& socket() const { return socket_; }

 private:
  static bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  std::string dir_, socket_;
  pid_t pid_ = 0;
};

struct LmtpPostfixTest : ::testing::Test {
  DeliverOffice office;
  SocketActivator activator;
  PostfixInstance postfix;
  void SetUp() override {
    if (!fs::exists("/usr/sbin/postfix")) GTEST_SKIP() << "Postfix is not installed";
    if (!fs::exists("/usr/bin/systemd-socket-activate"))
      GTEST_SKIP() << "systemd-socket-activate is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a Postfix instance and accounts)";
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
    ASSERT_TRUE(activator.start(office, &why)) << why;
    // Every local name to the socket (the guide hands only the office's users over, by its
    // table), with the lmtp client out of the chroot that the test's instance does not build.
    ASSERT_TRUE(postfix.start(office, &why, "local_transport = lmtp:unix:" + activator.socket(),
                              "lmtp unix - - n - - lmtp\n"))
        << why;
  }
  void TearDown() override {
    // Postfix first: its connections end, and with them the agents serving them.
    postfix.stop();
    activator.stop();
  }
};

TEST_F(LmtpPostfixTest, DeliveredBouncedAndDeferredPerRecipient) {
  fs::remove_all(office.maildir(2));
  ASSERT_EQ(postfix.sendmail("ann@example.org", "tvalice", "Subject: by lmtp\n\nhello Alice\n"), 0);
  ASSERT_EQ(postfix.sendmail("tvbob@tavimo.test", "tvnobody", "Subject: lost\n\nhello?\n"), 0);
  ASSERT_EQ(postfix.sendmail("tvbob@tavimo.test", "tvcarol", "Subject: later\n\nretry me\n"), 0);

  ASSERT_TRUE(eventually([&] { return office.messages(0).size() == 1; })) << postfix.log();
  EXPECT_NE(office.message(0).find("hello Alice"), std::string::npos) << office.message(0);
  EXPECT_EQ(office.message(0).rfind("From: ann@example.org\r\nTo:   TVALICE\r\n", 0), 0u);
  EXPECT_TRUE(eventually([&] {
    const std::string log = postfix.log();
    return log.find("[" + activator.socket() + "]") != std::string::npos &&
           log.find("status=sent") != std::string::npos;
  })) << postfix.log();
  // The unknown name bounces with the agent's 5.1.1, and the bounce reaches Bob by LMTP.
  EXPECT_TRUE(eventually([&] {
    return postfix.log().find("dsn=5.1.1, status=bounced") != std::string::npos;
  })) << postfix.log();
  EXPECT_TRUE(eventually([&] { return office.messages(1).size() == 1; })) << postfix.log();
  // Carol's missing folder defers, and nothing is left behind.
  ASSERT_TRUE(eventually([&] {
    return postfix.log().find("status=deferred") != std::string::npos;
  })) << postfix.log();
  // The queue manager moves the message to the deferred queue after it logs the deferral.
  EXPECT_TRUE(eventually([&] { return !postfix.deferred_queue_empty(); }));
  EXPECT_FALSE(fs::exists(office.maildir(2)));

  ASSERT_EQ(::mkdir(office.maildir(2).c_str(), 0700), 0);
  ASSERT_EQ(RightsOffice::admin(
                {"--dir", office.dir(), "protect", "TVCAROL", "--owner", office.user(2).name}),
            0);
  ASSERT_EQ(postfix.flush_queue(), 0);
  ASSERT_TRUE(eventually([&] { return office.messages(2).size() == 1; })) << postfix.log();
  EXPECT_TRUE(eventually([&] { return postfix.deferred_queue_empty(); })) << postfix.log();
  EXPECT_NE(office.message(2).find("retry me"), std::string::npos);
  // The agents worked as the delivery account, though the activator runs as root.
  struct stat st {};
  ASSERT_EQ(::stat((office.dir() + "/deliver-state/TVALICE").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(office.agent().uid));
}

// The guide's LMTP set-up: its table hands the office's users to the socket, and local(8)
// keeps root's mail.
struct GuideLmtpTest : ::testing::Test {
  DeliverOffice office;
  SocketActivator activator;
  PostfixInstance postfix;
  std::string dir, spool;
  void SetUp() override {
    if (!fs::exists("/usr/sbin/postfix")) GTEST_SKIP() << "Postfix is not installed";
    if (!fs::exists("/usr/bin/systemd-socket-activate"))
      GTEST_SKIP() << "systemd-socket-activate is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a Postfix instance and accounts)";
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
    ASSERT_TRUE(activator.start(office, &why)) << why;
    char tmpl[] = "/tmp/tavimo-glmtp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::chmod(dir.c_str(), 0755);  // local(8) reads the table as postfix
    spool = dir + "/spool";
    fs::create_directories(spool);
    ::chmod(spool.c_str(), 01777);
    auto guide = [&](const std::string& what) {
      std::string lines =
          replace_all(guide_lines(what), "/etc/postfix/tavimo-users", dir + "/tavimo-users");
      lines = replace_all(lines, "/srv/mail", office.dir());
      // The lmtp client of this instance runs outside the chroot: the socket's whole path.
      return replace_all(lines, "private/tavimo-lmtp", activator.socket());
    };
    const std::string recipe = guide("postfix-lmtp-map");
    ASSERT_NE(recipe.find("lmtp:unix:"), std::string::npos) << "no postfix-lmtp-map lines";
    // Run before the instance starts, which then stands in for its "postfix reload".
    RunOptions sh;
    sh.args = {"-e", "-c", replace_all(recipe, "postfix reload\n", "")};
    sh.env["PATH"] = fs::path(TAVIMO_ADMIN_BINARY).parent_path().string() + ":/usr/bin:/bin";
    PlainRun map = run_plain("/bin/sh", sh);
    ASSERT_EQ(map.status, 0) << recipe << map.err;
    ASSERT_TRUE(postfix.start(office, &why,
                              "local_transport = local:$myhostname\n" + guide("postfix-main") +
                                  "mail_spool_directory = " + spool + "\n",
                              "local unix - n n - - local\nlmtp unix - - n - - lmtp\n"))
        << why;
  }
  void TearDown() override {
    postfix.stop();
    activator.stop();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

TEST_F(GuideLmtpTest, TheOfficesUsersGoByLmtpAndRootsMailStays) {
  ASSERT_EQ(postfix.sendmail("ann@example.org", "tvalice", "Subject: by lmtp\n\nhello Alice\n"), 0);
  ASSERT_EQ(postfix.cron_mail("root", "Subject: cron\n\nroot's own\n"), 0);
  ASSERT_TRUE(eventually([&] { return office.messages(0).size() == 1; })) << postfix.log();
  EXPECT_NE(office.message(0).find("hello Alice"), std::string::npos);
  // The server logs the relay once the agent has answered, which may be after the copy shows.
  EXPECT_TRUE(eventually([&] {
    return postfix.log().find("[" + activator.socket() + "]") != std::string::npos;
  })) << postfix.log();
  EXPECT_TRUE(eventually([&] {
    return PostOffice::read_file(spool + "/root").find("root's own") != std::string::npos;
  })) << postfix.log();
}

}  // namespace
}  // namespace tavimo::test
