// tavimo-deliver behind a real Postfix, set up as the guide says: an instance of its own in a
// temporary folder (own configuration and queue, no network listener at all), mail sent with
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

namespace tavimo::test {
namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Runs a command with `input` on standard input and MAIL_CONFIG set; its exit status.
int run_with_input(const std::vector<std::string>& args, const std::string& input,
                   const std::string& mail_config) {
  const std::string in = mail_config + "/.input";
  PostOffice::write_file(in, input);
  pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(in.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || ::dup2(fd, 0) < 0 || ::dup2(null, 1) < 0) _exit(126);
    ::setenv("MAIL_CONFIG", mail_config.c_str(), 1);
    std::vector<char*> a;
    for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PostfixInstance {
 public:
  ~PostfixInstance() { stop(); }

  // Writes main.cf and master.cf and starts the instance. false with `why` when it cannot.
  bool start(const DeliverOffice& office, std::string* why) {
    char tmpl[] = "/tmp/tavimo-postfix-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return fail(why, "mkdtemp failed");
    top_ = tmpl;
    ::chmod(top_.c_str(), 0755);
    for (const char* d : {"conf", "queue", "data", "bin"}) fs::create_directories(top_ + "/" + d);
    if (::chown((top_ + "/data").c_str(), postfix_uid(), static_cast<gid_t>(-1)) != 0)
      return fail(why, "cannot give the data folder to postfix");
    // Postfix's own commands, except that postdrop and postqueue are copies without their
    // set-group-ID bit: a set-group-ID program refuses a configuration folder that the
    // system's main.cf does not list, and this test leaves that file alone.
    for (const auto& e : fs::directory_iterator("/usr/sbin")) {
      const std::string n = e.path().filename().string();
      if (n.rfind("post", 0) != 0) continue;
      if (n == "postdrop" || n == "postqueue") {
        fs::copy_file(e.path(), top_ + "/bin/" + n);
        ::chmod((top_ + "/bin/" + n).c_str(), 0755);
      } else {
        fs::create_symlink(e.path(), top_ + "/bin/" + n);
      }
    }
    std::ofstream(conf() + "/main.cf")
        << "compatibility_level = 3.6\n"
        << "queue_directory = " << top_ << "/queue\n"
        << "data_directory = " << top_ << "/data\n"
        << "command_directory = " << top_ << "/bin\n"
        << "daemon_directory = /usr/lib/postfix/sbin\n"
        << "meta_directory = /etc/postfix\n"
        << "shlib_directory = /usr/lib/postfix\n"
        << "maillog_file = " << log_path() << "\n"
        << "maillog_file_prefixes = " << top_ << "\n"
        << "myhostname = tavimo.test\nmydomain = tavimo.test\nmyorigin = tavimo.test\n"
        << "mydestination = tavimo.test, localhost\n"
        << "inet_interfaces = loopback-only\ninet_protocols = ipv4\n"
        << "alias_maps =\nalias_database =\n"
        // As in the guide: every local recipient goes to tavimo-deliver, one at a time, and
        // the post office is named in its environment.
        << "local_transport = tavimo\n"
        << "local_recipient_maps =\n"
        << "tavimo_destination_recipient_limit = 1\n"
        << "import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C TAVIMO_OFFICE="
        << office.dir() << "\n"
        << "export_environment = TZ MAIL_CONFIG LANG TAVIMO_OFFICE\n";
    // No inet service: the instance listens on no port.
    std::ofstream(conf() + "/master.cf")
        << "pickup unix n - n 60 1 pickup\n"
        << "cleanup unix n - n - 0 cleanup\n"
        << "qmgr unix n - n 300 1 qmgr\n"
        << "rewrite unix - - n - - trivial-rewrite\n"
        << "bounce unix - - n - 0 bounce\n"
        << "defer unix - - n - 0 bounce\n"
        << "trace unix - - n - 0 bounce\n"
        << "verify unix - - n - 1 verify\n"
        << "flush unix n - n 1000? 0 flush\n"
        << "proxymap unix - - n - - proxymap\n"
        << "showq unix n - n - - showq\n"
        << "error unix - - n - - error\n"
        << "retry unix - - n - - error\n"
        << "discard unix - - n - - discard\n"
        << "anvil unix - - n - 1 anvil\n"
        << "scache unix - - n - 1 scache\n"
        << "postlog unix-dgram n - n - 1 postlogd\n"
        << "tavimo unix - n n - - pipe\n"
        << "  flags=DRXhu user=" << office.agent().name << " argv=" << TAVIMO_DELIVER_BINARY
        << " -f ${sender} -a ${original_recipient} -- ${user}\n";
    if (run_with_input({"/usr/sbin/postfix", "-c", conf(), "start"}, "", conf()) != 0)
      return fail(why, "postfix start failed:\n" + log());
    std::ifstream pidfile(top_ + "/queue/pid/master.pid");
    pidfile >> master_;
    if (master_ <= 0 || ::kill(master_, 0) != 0) return fail(why, "no master:\n" + log());
    return true;
  }

  // Stops the master this instance started (which stops its children), by its pid.
  void stop() {
    if (master_ > 0) {
      ::kill(master_, SIGTERM);
      if (!eventually([&] { return ::kill(master_, 0) != 0; }, 20)) ::kill(master_, SIGKILL);
      master_ = 0;
    }
    if (!top_.empty()) {
      std::error_code ec;
      fs::remove_all(top_, ec);
      top_.clear();
    }
  }

  // sendmail as cron runs it: the sender from the account, the recipient on the command line.
  int cron_mail(const std::string& recipient, const std::string& message) {
    return run_with_input(
        {"/usr/sbin/sendmail", "-FCronDaemon", "-i", "-B8BITMIME", "-oem", recipient}, message,
        conf());
  }
  int sendmail(const std::string& sender, const std::string& recipient,
               const std::string& message) {
    return run_with_input({"/usr/sbin/sendmail", "-i", "-f", sender, recipient}, message, conf());
  }
  int flush_queue() { return run_with_input({top_ + "/bin/postqueue", "-f"}, "", conf()); }

  std::string log() const { return PostOffice::read_file(log_path()); }
  bool deferred_queue_empty() const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(top_ + "/queue/deferred", ec))
      if (e.is_regular_file()) return false;
    return true;
  }

 private:
  static bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  static uid_t postfix_uid() {
    const passwd* pw = getpwnam("postfix");
    return pw ? pw->pw_uid : 0;
  }
  std::string conf() const { return top_ + "/conf"; }
  std::string log_path() const { return top_ + "/maillog"; }

  std::string top_;
  pid_t master_ = 0;
};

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
  EXPECT_FALSE(postfix.deferred_queue_empty());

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
