// The shell lines of the administrator's guide, taken from the guide itself and run as a
// reader would. The login-profile lines in the profile of a real account: an interactive login
// announces waiting mail, while a login shell that runs a command (su - user -c, ssh host
// command) prints only what the command prints. The recipe for moving a post office: the
// moved office passes check, and its mail stays private to its owners.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/deliver_fixture.hh"
#include "e2e/guide_lines.hh"
#include "e2e/maint_support.hh"
#include "e2e/postfix_fixture.hh"

namespace tavimo::test {
namespace {

class LoginProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!o.set_up(&why, {"tvalice"})) GTEST_SKIP() << why;
    const TestAccount& a = o.account(0);
    lines = guide_lines("login-profile");
    ASSERT_NE(lines.find("tavimo check"), std::string::npos) << "no login-profile lines found";
    home = o.po().path("home");
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(a.uid), static_cast<gid_t>(a.gid)), 0);
    // The guide's example names Bob and /srv/mail; the test binary is not on the PATH that
    // /etc/profile sets.
    const std::string bin = std::filesystem::path(TAVIMO_BINARY).parent_path().string();
    std::string profile = replace_all(lines, "MAILID=bob", "MAILID=" + a.name);
    profile = replace_all(profile, "/srv/mail", o.po().dir());
    PostOffice::write_file(home + "/.profile", "PATH=" + bin + ":$PATH\nPS1='ready$ '\n" + profile);
  }

  RunOptions shell(std::vector<std::string> args) {
    const TestAccount& a = o.account(0);
    RunOptions opts = o.po().options("", std::move(args));
    opts.cwd = home;
    opts.env["HOME"] = home;
    opts.uid = a.uid;
    opts.gid = a.gid;
    return opts;
  }

  void mail_waiting() {
    const std::string f = o.maildir(o.account(0)) + "/A0112345.NEW";
    PostOffice::write_file(f, "From: TVBOB\r\n\r\nHello\r\n\x1a");
    ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(o.account(0).uid), static_cast<gid_t>(-1)), 0);
  }

  RightsOffice o;
  std::string lines, home;
};

TEST_F(LoginProfileTest, ACommandRunThroughALoginShellPrintsOnlyItsOwnOutput) {
  for (bool mail : {false, true}) {
    if (mail) mail_waiting();
    for (const char* sh : {"/bin/sh", "/bin/bash"}) {
      // Without a terminal, as from a script or cron.
      PlainRun r = run_plain(sh, shell({"-l", "-c", "echo done"}));
      EXPECT_EQ(r.status, 0) << sh;
      EXPECT_EQ(r.out, "done\n") << sh << (mail ? " with mail" : "");
      EXPECT_EQ(r.err, "") << sh;
      // From a terminal, as su - user -c command typed there.
      VTerm t(sh, shell({"-l", "-c", "echo done"}));
      EXPECT_EQ(t.wait_exit(10000), 0) << sh;
      t.settle();
      EXPECT_EQ(trim_blanks(t.row(0)), "done") << sh << "\n" << t.screen();
      EXPECT_EQ(trim_blanks(t.row(1)), "") << sh << "\n" << t.screen();
    }
  }
}

TEST_F(LoginProfileTest, AnInteractiveLoginAnnouncesWaitingMail) {
  for (const char* sh : {"/bin/sh", "/bin/bash"}) {
    {
      // No mail: the check leaves the terminal untouched, and the shell prompts.
      VTerm t(sh, shell({"-l", "-i"}));
      ASSERT_TRUE(shows(t, "ready$", -1, 10000)) << sh;
      EXPECT_EQ(t.screen().find("mail"), std::string::npos) << sh << "\n" << t.screen();
      t.send("exit\n");
      EXPECT_EQ(t.wait_exit(), 0) << sh;
    }
    mail_waiting();
    VTerm t(sh, shell({"-l", "-i"}));
    ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)", -1, 10000))
        << sh;
    t.send("n");
    ASSERT_TRUE(shows(t, "ready$", -1, 10000)) << sh;
    t.send("exit\n");
    EXPECT_EQ(t.wait_exit(), 0) << sh;
    std::filesystem::remove(o.maildir(o.account(0)) + "/A0112345.NEW");
  }
}

// A login that gives no locale (ssh to a host without one, a container): the profile's
// lines set a UTF-8 one, so the reader shows the mail's text, not "??".
TEST_F(LoginProfileTest, ALoginWithoutALocaleGetsAUtf8One) {
  const std::string f = o.maildir(o.account(0)) + "/A0112346.NEW";
  PostOffice::write_file(f,
                         "From: TVBOB\r\n\r\nGr\x81\xe1"
                         "e aus K\x94ln\r\n\x1a");  // code page 437
  ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(o.account(0).uid), static_cast<gid_t>(-1)), 0);
  RunOptions opts = shell({"-l", "-i"});
  opts.env["LANG"] = "";
  opts.utf8_terminal = 1;  // the user's terminal is UTF-8; the login names no locale
  VTerm t("/bin/sh", opts);
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)", -1, 10000));
  t.send("y");
  EXPECT_TRUE(shows(t, "Grüße aus Köln")) << t.screen();
}

TEST(GuideRecipes, MovingAPostOfficeAsTheGuideSaysKeepsItSoundAndTheMailPrivate) {
  std::string why;
  TestAccount bob, alice, carol;
  if (!test_account("tvbob", &bob, &why) || !test_account("tvalice", &alice, &why) ||
      !test_account("tvcarol", &carol, &why))
    GTEST_SKIP() << why;
  int gid = -1;
  if (!test_group("tvmaint", {"tvalice", "tvbob"}, &gid, &why)) GTEST_SKIP() << why;
  const std::string recipe = guide_lines("move-office");
  ASSERT_NE(recipe.find("import"), std::string::npos) << "no move-office lines found";
  // A short root: MAILDIR holds 40 characters.
  char tmpl[] = "/tmp/tvmvXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ::chmod(root.c_str(), 0755);
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{root};
  std::filesystem::create_directories(root + "/srv");
  std::filesystem::create_directories(root + "/data");
  auto admin = [&](std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = root;
    return run_plain(TAVIMO_ADMIN_BINARY, o);
  };
  const std::string old_office = root + "/srv/mail", new_office = root + "/data/mail";
  ASSERT_EQ(admin({"--dir", old_office, "init", "--group", "tvmaint"}).status, 0);
  PlainRun add = admin({"--dir", old_office, "add", "tvbob", "--maildir",
                        old_office + "/users/tvbob", "--owner", "tvbob"});
  ASSERT_EQ(add.status, 0) << add.err;
  // Mail that alice delivered to bob.
  ASSERT_EQ(as_account(alice,
                       [&] {
                         const std::string f = old_office + "/users/tvbob/A0112345.NEW";
                         int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                         if (fd < 0) return 1;
                         const char text[] = "From: TVALICE\r\n\r\nhello\r\n\x1a";
                         bool ok = ::write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
                         ::close(fd);
                         return ok ? 0 : 1;
                       }),
            0);

  ASSERT_TRUE(can_read(bob, old_office + "/users/tvbob/A0112345.NEW"));
  ASSERT_FALSE(can_read(carol, old_office + "/users/tvbob/A0112345.NEW"));

  // The recipe with its folders put under the test's root.
  std::string upper_root = root;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string script = replace_all(recipe, "/srv", root + "/srv");
  script = replace_all(script, "/data", root + "/data");
  script = replace_all(script, "/SRV/", upper_root + "/SRV/");
  script = replace_all(script, "/DATA/", upper_root + "/DATA/");
  script = replace_all(script, "mailadm", "tvmaint");
  RunOptions sh;
  sh.args = {"-e", "-c", script};
  sh.cwd = root;
  sh.env["PATH"] =
      std::filesystem::path(TAVIMO_ADMIN_BINARY).parent_path().string() + ":/usr/bin:/bin";
  PlainRun moved = run_plain("/bin/sh", sh);
  ASSERT_EQ(moved.status, 0) << script << "\n" << moved.out << moved.err;
  EXPECT_NE(moved.out.find("no risky rights found"), std::string::npos) << moved.out;

  // The old office goes; the new one stands on its own.
  std::filesystem::remove_all(old_office);
  PlainRun check = admin({"--dir", new_office, "check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "table and index are sound\nno risky rights found\n") << check.err;
  PlainRun list = admin({"--dir", new_office, "list"});
  EXPECT_NE(list.out.find(upper_root + "/DATA/MAIL/USERS/TVBOB"), std::string::npos) << list.out;
  const std::string mail = new_office + "/users/tvbob/A0112345.NEW";
  EXPECT_TRUE(can_read(bob, mail));
  EXPECT_FALSE(can_read(alice, new_office + "/users/tvbob"));
  EXPECT_FALSE(can_read(carol, mail));
}

// A folder of its own, removed with everything in it at the end.
struct TempRoot {
  std::string dir;
  explicit TempRoot(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
    ::chmod(dir.c_str(), 0755);
  }
  ~TempRoot() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The guide's lines between the marks, with its names and folders put under the test's.
std::string guide_script(const std::string& what,
                         const std::vector<std::pair<std::string, std::string>>& names) {
  std::string script = guide_lines(what);
  for (const auto& [from, to] : names) script = replace_all(script, from, to);
  return script;
}

PlainRun shell(const std::string& script, const std::string& cwd) {
  RunOptions sh;
  sh.args = {"-e", "-c", script};
  sh.cwd = cwd;
  sh.env["PATH"] = std::filesystem::path(TAVIMO_ADMIN_BINARY).parent_path().string() +
                   ":/usr/sbin:/usr/bin:/sbin:/bin";
  return run_plain("/bin/sh", sh);
}

// Setting up as the guide says, block after block: the maintainers' group, the office, a
// user and the protect that mends a mail directory, an import, the delivery agent's account,
// the check with the very lines the guide shows, a pack from cron, a backup.
TEST(GuideRecipes, SettingUpAnOfficeAsTheGuideSaysPassesCheck) {
  std::string why;
  TestAccount bob, alice, agent;
  if (!test_account("tvbob", &bob, &why) || !test_account("tvalice", &alice, &why) ||
      !test_account("tvdeliver", &agent, &why))
    GTEST_SKIP() << why;
  TempRoot root("tvgd");
  ASSERT_FALSE(root.dir.empty());
  std::filesystem::create_directories(root.dir + "/srv");
  std::filesystem::create_directories(root.dir + "/backup");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/srv", root.dir + "/srv"},
      {"/backup", root.dir + "/backup"},
      {"/home", root.dir + "/home"},
      // The host keeps the group and the accounts: made once, as the other tests share them.
      // Accounts and groups change under the lock the other tests take for that.
      {"groupadd mailadm", "flock /tmp/tavimo-test-accounts.lock groupadd -f mailadm"},
      {"usermod", "flock /tmp/tavimo-test-accounts.lock usermod"},
      {"mailadm", "tvmaint"},
      {" ann", " tvalice"},
      {"useradd --system --no-create-home --shell /usr/sbin/nologin tavimo",
       "id -u tvdeliver >/dev/null 2>&1 || useradd --system --no-create-home --shell "
       "/usr/sbin/nologin tvdeliver"},
      {"deliver-account tavimo", "deliver-account tvdeliver"},
      {"-o tavimo", "-o tvdeliver"},
      {"bob", "tvbob"},
  };
  auto run = [&](const std::string& what) {
    const std::string script = guide_script(what, names);
    EXPECT_FALSE(script.empty()) << "no " << what << " lines in the guide";
    PlainRun r = shell(script, root.dir);
    EXPECT_EQ(r.status, 0) << what << ":\n" << script << r.out << r.err;
    return r;
  };
  run("maintainers-group");
  run("create-office");
  run("add-user");
  const std::string office = root.dir + "/srv/mail";
  run("protect-user");
  PostOffice::write_file(root.dir + "/users.csv",
                         "NAME,MAILDIR,OWNER\nTVALICE," + office + "/users/tvalice,tvalice\n");
  run("import-users");
  run("deliver-account");
  const std::string expected = guide_lines("check-output");
  ASSERT_FALSE(expected.empty());
  PlainRun check = run("check-office");
  EXPECT_EQ(check.out, expected) << check.err;
  run("pack-office");
  // Bob's mail out and back in: the export of one message, imported again, gives two.
  std::filesystem::create_directories(root.dir + "/home/tvbob");
  PostOffice::write_file(office + "/users/tvbob/A0112345.NEW",
                         "From: TVALICE\r\nTo:   TVBOB\r\nDate: 20/12/26  10:00:00\r\n\r\n"
                         "hello\r\n\x1a");
  run("export-mail");
  std::filesystem::copy_file(root.dir + "/home/tvbob/tavimo.mbox",
                             root.dir + "/home/tvbob/old.mbox");
  run("import-mail");
  size_t messages = 0;
  for (const auto& e : std::filesystem::directory_iterator(office + "/users/tvbob"))
    messages += e.is_regular_file();
  EXPECT_EQ(messages, 2u);
  run("backup");
  EXPECT_TRUE(std::filesystem::exists(root.dir + "/backup/mail.tar"));
  EXPECT_NE(PostOffice::read_file(root.dir + "/backup/users.csv").find("TVBOB,"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((office + "/users/tvbob").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(bob.uid));
  ASSERT_EQ(::stat((office + "/users/tvalice").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(alice.uid));
}

// The guide's Postfix set-up on a real Postfix: local(8) keeps the host's own mail (root's
// cron mail, aliases, bounces to root) and only the office's users reach the agent.
class GuidePostfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/sbin/postfix")) GTEST_SKIP() << "Postfix is not installed";
    std::string why;
    if (!office.set_up(&why, "deliver-domain tavimo.test\n")) GTEST_SKIP() << why;
    ASSERT_FALSE(root.dir.empty());
    spool = root.dir + "/spool";
    std::filesystem::create_directories(spool);
    ::chmod(spool.c_str(), 01777);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/etc/postfix/tavimo-users", root.dir + "/tavimo-users"},
        {"/srv/mail", office.dir()},
        {"user=tavimo", "user=" + office.agent().name},
        {"/usr/bin/tavimo-deliver", TAVIMO_DELIVER_BINARY},
    };
    PostOffice::write_file(root.dir + "/aliases",
                           "postmaster root\nops root\nsales tvbob\n");  // texthash: no colons
    const std::string main_cf = guide_script("postfix-main", names);
    ASSERT_NE(main_cf.find("mailbox_transport_maps"), std::string::npos) << main_cf;
    master_line = guide_script("postfix-master", names);
    // The guide leaves local delivery as it is; this instance had made tavimo the local
    // transport, and has no aliases or mail spool of its own.
    ASSERT_TRUE(postfix.start(office, &why,
                              "local_transport = local:$myhostname\n" + main_cf +
                                  "alias_maps = texthash:" + root.dir + "/aliases\n" +
                                  "mail_spool_directory = " + spool + "\n",
                              "local unix - n n - - local\n"))
        << why;
    // The table, made from the user table as the guide makes it, and the instance stopped
    // and started by the guide's line.
    const std::string recipe = postfix_commands(guide_script("postfix-map", names));
    ASSERT_NE(recipe.find("export"), std::string::npos) << "no postfix-map lines in the guide";
    PlainRun map = shell(recipe, root.dir);
    ASSERT_EQ(map.status, 0) << recipe << map.err;
    ASSERT_TRUE(postfix.adopt_master()) << postfix.log();
    users_map = PostOffice::read_file(root.dir + "/tavimo-users");
    // A name the table no longer has: its mail reaches the agent, which bounces it. (Read by
    // local(8) when it first starts, at the first mail.)
    PostOffice::write_file(root.dir + "/tavimo-users", users_map + "tvghost tavimo\n");
  }
  // The guide's postfix and postconf commands, for this instance.
  std::string postfix_commands(const std::string& script) const {
    std::string out = replace_all(script, "postfix ", "postfix -c " + postfix.conf() + " ");
    return replace_all(out, "postconf ", "postconf -c " + postfix.conf() + " ");
  }
  std::string mailbox_of_root() const { return PostOffice::read_file(spool + "/root"); }
  bool root_got(const std::string& text) {
    return eventually([&] { return mailbox_of_root().find(text) != std::string::npos; });
  }
  bool arrived(size_t user, size_t count = 1) {
    return eventually([&] { return office.messages(user).size() >= count; });
  }

  TempRoot root{"tvpf"};
  DeliverOffice office;
  PostfixInstance postfix;
  std::string spool, users_map, master_line;
};

TEST_F(GuidePostfixTest, TheTableNamesEveryUserAndTheServiceIsTheOneTested) {
  EXPECT_EQ(users_map, "tvalice tavimo\ntvbob tavimo\ntvcarol tavimo\n");
  // The guide's master.cf entry is the one this instance runs (blanks aside).
  std::string words, tested = "tavimo unix - n n - - pipe flags=DRXhu user=" + office.agent().name +
                              " argv=" + TAVIMO_DELIVER_BINARY +
                              " -f ${sender} -a ${original_recipient} -- ${user}";
  std::istringstream in(master_line);
  for (std::string w; in >> w;) words += (words.empty() ? "" : " ") + w;
  EXPECT_EQ(words, tested);
}

TEST_F(GuidePostfixTest, RootsCronMailAndAliasesStayWithLocalDelivery) {
  ASSERT_EQ(postfix.cron_mail("root",
                              "From: root (Cron Daemon)\nTo: root\n"
                              "Subject: Cron <root@tavimo> /usr/local/bin/backup\n\n"
                              "backup finished: 42 files\n"),
            0);
  EXPECT_TRUE(root_got("backup finished: 42 files")) << postfix.log();
  ASSERT_EQ(postfix.sendmail("tvalice@tavimo.test", "ops", "Subject: disk\n\nthe disk is full\n"),
            0);
  EXPECT_TRUE(root_got("the disk is full")) << postfix.log();
  ASSERT_EQ(postfix.sendmail("tvalice@tavimo.test", "postmaster", "Subject: hi\n\nto postmaster\n"),
            0);
  EXPECT_TRUE(root_got("to postmaster")) << postfix.log();
  EXPECT_TRUE(office.messages(0).empty() && office.messages(1).empty() &&
              office.messages(2).empty());
  EXPECT_NE(postfix.log().find("relay=local"), std::string::npos) << postfix.log();
  EXPECT_EQ(postfix.log().find("tavimo-deliver: root"), std::string::npos) << postfix.log();
}

TEST_F(GuidePostfixTest, TheOfficesUsersReachTheAgentAlsoThroughAnAlias) {
  ASSERT_EQ(postfix.cron_mail("tvcarol", "Subject: nightly\n\nfor carol\n"), 0);
  ASSERT_TRUE(arrived(2)) << postfix.log();
  EXPECT_NE(office.message(2).find("for carol"), std::string::npos);
  ASSERT_EQ(postfix.sendmail("tvalice@tavimo.test", "sales", "Subject: order\n\nan order\n"), 0);
  ASSERT_TRUE(arrived(1)) << postfix.log();
  EXPECT_NE(office.message(1).find("an order"), std::string::npos);
  EXPECT_NE(postfix.log().find("relay=tavimo"), std::string::npos) << postfix.log();
}

// On a host without syslog: the guide's lines give Postfix a log file of its own.
TEST_F(GuidePostfixTest, WithoutSyslogTheLogGoesToAFileOfItsOwn) {
  // Under the folder this instance allows logs in (maillog_file_prefixes), as /var is.
  const std::string file = postfix.top() + "/postfix.log";
  const std::string lines =
      postfix_commands(replace_all(guide_lines("postfix-log"), "/var/log/postfix.log", file));
  ASSERT_NE(lines.find("maillog_file"), std::string::npos) << "no postfix-log lines in the guide";
  PlainRun r = shell(lines, root.dir);
  ASSERT_EQ(r.status, 0) << lines << r.err;
  ASSERT_TRUE(postfix.adopt_master());
  ASSERT_EQ(postfix.sendmail("root@tavimo.test", "tvalice", "Subject: logged\n\nhello\n"), 0);
  EXPECT_TRUE(eventually([&] {
    return PostOffice::read_file(file).find("status=sent") != std::string::npos;
  })) << PostOffice::read_file(file);
}

// A bounce to root, from local(8) for a name nobody has and from the agent for a name the
// user table no longer has, lands in root's mailbox.
TEST_F(GuidePostfixTest, BouncesToRootAreKept) {
  ASSERT_EQ(postfix.sendmail("root@tavimo.test", "tvnobody", "Subject: lost\n\nhello?\n"), 0);
  ASSERT_EQ(postfix.sendmail("root@tavimo.test", "tvghost", "Subject: gone\n\nstill there?\n"), 0);
  EXPECT_TRUE(eventually([&] {
    const std::string box = mailbox_of_root();
    size_t n = 0;
    for (size_t at = box.find("Undelivered Mail Returned to Sender"); at != std::string::npos;
         at = box.find("Undelivered Mail Returned to Sender", at + 1))
      ++n;
    return n >= 2;
  })) << postfix.log()
      << mailbox_of_root();
  EXPECT_TRUE(root_got("tavimo-deliver: tvghost: no")) << mailbox_of_root();
  EXPECT_TRUE(root_got("tvnobody")) << mailbox_of_root();
}

}  // namespace
}  // namespace tavimo::test
