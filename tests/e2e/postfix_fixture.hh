// A Postfix instance of a test's own, in a temporary folder (own configuration, queue and log,
// no network listener): every local recipient goes to tavimo-deliver, one at a time, with the
// post office named in its environment, so that a test meets the agent behind Postfix alone.
// (The guide's own set-up, where local(8) keeps the host's mail and only the office's users
// reach the agent, is made from the guide's lines in guide_test.cpp.) Stopped by its own
// master's pid, never by name.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/deliver_fixture.hh"

namespace tavimo::test {

namespace fs = std::filesystem;

inline bool eventually(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Runs a command with `input` on standard input and MAIL_CONFIG set; its exit status.
inline int run_with_input(const std::vector<std::string>& args, const std::string& input,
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
  // `main_cf` and `master_cf` are added to the instance's own lines (a later main.cf line
  // overrides an earlier one).
  bool start(const DeliverOffice& office, std::string* why, const std::string& main_cf = "",
             const std::string& master_cf = "") {
    return start(office.dir(), office.agent().name, TAVIMO_DELIVER_BINARY, why, main_cf,
                 master_cf);
  }
  // The same for the post office in `office_dir`, its agent running as `agent`.
  bool start(const std::string& office_dir, const std::string& agent,
             const std::string& deliver_binary, std::string* why, const std::string& main_cf,
             const std::string& master_cf) {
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
        // Every local recipient goes to tavimo-deliver, one at a time, and the post office
        // is named in its environment.
        << "local_transport = tavimo\n"
        << "local_recipient_maps =\n"
        << "tavimo_destination_recipient_limit = 1\n"
        << "import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C TAVIMO_OFFICE="
        << office_dir << "\n"
        << "export_environment = TZ MAIL_CONFIG LANG TAVIMO_OFFICE\n"
        << main_cf;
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
        << "  flags=DRXhu user=" << agent << " argv=" << deliver_binary
        << " -f ${sender} -a ${original_recipient} -- ${user}\n"
        << master_cf;
    if (run_with_input({"/usr/sbin/postfix", "-c", conf(), "start"}, "", conf()) != 0)
      return fail(why, "postfix start failed:\n" + log());
    std::ifstream pidfile(top_ + "/queue/pid/master.pid");
    pidfile >> master_;
    if (master_ <= 0 || ::kill(master_, 0) != 0) return fail(why, "no master:\n" + log());
    return true;
  }

  // After a command stopped and started the instance (postfix -c CONF stop; postfix -c CONF
  // start): takes the new master's pid from its pid file, so that stop() ends that one.
  bool adopt_master() {
    std::ifstream pidfile(top_ + "/queue/pid/master.pid");
    pid_t pid = 0;
    pidfile >> pid;
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    master_ = pid;
    return true;
  }

  // Lets unprivileged accounts submit mail: the instance's postdrop has no set-group-ID bit
  // (see start), so they drop their mail straight into the maildrop folder and wake pickup
  // through its public FIFO.
  bool open_to_users() {
    return ::chmod((top_ + "/queue/maildrop").c_str(), 01733) == 0 &&
           ::chmod((top_ + "/queue/public").c_str(), 0711) == 0 &&
           ::chmod((top_ + "/queue/public/pickup").c_str(), 0622) == 0;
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
  // The instance's folder, and its configuration folder (what MAIL_CONFIG names).
  const std::string& top() const { return top_; }
  std::string conf() const { return top_ + "/conf"; }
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
  std::string log_path() const { return top_ + "/maillog"; }

  std::string top_;
  pid_t master_ = 0;
};

}  // namespace tavimo::test
