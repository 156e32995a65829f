// Nobody is trapped: the ways a session can end or go wrong at the terminal, each driven
// through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/table/memfile.hh"

namespace tavimo::test {
namespace {

// Starts the built program with chosen input, window size, environment, account and arguments,
// then compares its screen, exit status and files with what a user should find. VTerm gives the
// program an emulated terminal that takes keys and can be read back; run_plain gives it none and
// returns status, output and error text separately. Options are set before the VTerm is built,
// because building it starts the program. Keys for a screen are sent once that screen's text has
// appeared, and endings at a terminal mostly go through ended_restored. Screen rows count from 0,
// so row 24 is the bottom line of an 80x25 window.
constexpr const char* kQuestion = "You have electronic mail, do you want to read it? (Y/N)";
constexpr const char* kOpenError = "An Open Error has occured.";

// BOB with an empty mail directory; `mail` puts one message in it.
struct Office {
  PostOffice po;
  std::string bobdir;
  explicit Office(bool mail = false) {
    bobdir = po.make_maildir("bob");
    po.write_table({{"BOB", bobdir}, {"CAROL", po.make_maildir("carol", 0777)}});
    if (mail) PostOffice::write_file(bobdir + "/A0100001.NEW", "From: CAROL\r\n\r\nhello\r\n\x1a");
  }
};

// Ended by itself, with the terminal handed back: the alternate screen left, line mode on.
::testing::AssertionResult ended_restored(VTerm& t, int* status, int timeout_ms = 5000) {
  *status = t.wait_exit(timeout_ms);
  if (*status == -1) return ::testing::AssertionFailure() << "still running:\n" << t.screen();
  t.settle();
  if (t.alternate_screen())
    return ::testing::AssertionFailure() << "left in the alternate screen:\n" << t.screen();
  if (!t.line_mode()) return ::testing::AssertionFailure() << "left in raw mode";
  return ::testing::AssertionSuccess();
}

// ---- end of input

struct InputCase {
  const char* name;
  const char* input;  // "-" closed
};

TEST(EndOfInput, EndsTheSessionWithTheTerminalRestored) {
  for (const InputCase& c :
       {InputCase{"at the end of a file", "/dev/null"}, InputCase{"closed", "-"}}) {
    SCOPED_TRACE(c.name);
    Office o;
    RunOptions opts = o.po.options("bob");
    opts.input = c.input;
    VTerm t(TAVIMO_BINARY, opts);
    int status;
    ASSERT_TRUE(ended_restored(t, &status, 8000));
    // Losing the input is a failure, not a normal quit, so the status is 1 rather than 0.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(t.wait_for("tavimo: the input ended; the session is over"));
  }
}

TEST(EndOfInput, EndsAQuestionTooAndKeepsTheMail) {
  Office o(true);
  RunOptions opts = o.po.options("bob");
  opts.input = "/dev/null";
  VTerm t(TAVIMO_BINARY, opts);  // not check mode: the question needs an answer
  int status;
  ASSERT_TRUE(ended_restored(t, &status, 8000));
  EXPECT_EQ(status, 1);
  // The message must still be there under its .NEW name: a question that got no answer must not
  // consume the mail.
  EXPECT_TRUE(PostOffice::exists(o.bobdir + "/A0100001.NEW"));
}

TEST(EndOfInput, WithoutATerminalTheFullScreenIsRefusedInOneLine) {
  Office o;
  PlainRun r = run_plain(TAVIMO_BINARY, o.po.options("bob"));
  // The refusal goes to standard error and leaves standard output empty, so a script that captures
  // the output gets no stray text.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tavimo: standard output is not a terminal; only tavimo check runs without one\n");
}

// ---- check mode never needs the full screen

TEST(CheckMode, WithoutATerminalSaysInOneLineWhetherMailWaits) {
  for (bool mail : {true, false}) {
    SCOPED_TRACE(mail ? "mail waits" : "no mail");
    Office o(mail);
    PlainRun r = run_plain(TAVIMO_BINARY, o.po.options("bob", {"check"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mail ? "You have electronic mail.\n" : "No new mail.\n");
    EXPECT_EQ(r.err, "");
    // Covers both rounds in one comparison: with mail the file must survive the check, and without
    // mail no such file may appear.
    EXPECT_TRUE(PostOffice::exists(o.bobdir + "/A0100001.NEW") == mail);
  }
}

// One terminal on which the full-screen question cannot be asked, described by its input, its TERM
// value and its number of rows.
struct CheckCase {
  const char* name;
  const char* input;
  const char* term;
  int rows;
};

TEST(CheckMode, OnATerminalThatCannotAskSaysItInOneLine) {
  // Each case spoils one condition and keeps the others good: the first has 25 rows and a capable
  // TERM but no input, the second is one row short, and the third has 25 rows but a TERM without
  // cursor movement.
  for (const CheckCase& c : {CheckCase{"input at its end", "/dev/null", "xterm-256color", 25},
                             CheckCase{"80x24", "", "xterm-256color", 24},
                             CheckCase{"no cursor addressing", "", "dumb", 25}}) {
    SCOPED_TRACE(c.name);
    Office o(true);
    RunOptions opts = o.po.options("bob", {"check"});
    opts.input = c.input;
    opts.rows = c.rows;
    opts.env["TERM"] = c.term;
    VTerm t(TAVIMO_BINARY, opts);
    int status;
    ASSERT_TRUE(ended_restored(t, &status));
    EXPECT_EQ(status, 0);
    // The full stop matters: the question begins with the same words followed by a comma, so it
    // could not satisfy this check. Row 0 is where the line must stand.
    EXPECT_TRUE(t.wait_for("You have electronic mail.", 0)) << t.screen();
    EXPECT_EQ(t.screen().find(kQuestion), std::string::npos);
    // The size notice names 80x25, so its absence shows that check mode did not stop to ask for a
    // larger window.
    EXPECT_EQ(t.screen().find("80x25"), std::string::npos);
  }
}

// ---- the size notice

TEST(TooSmall, TheNoticeSaysHowToLeaveAndQOrEscLeaves) {
  for (const char* leave : {"q", "Esc"}) {
    SCOPED_TRACE(leave);
    Office o;
    RunOptions opts = o.po.options("bob");
    opts.rows = 24;
    VTerm t(TAVIMO_BINARY, opts);
    ASSERT_TRUE(shows(t, "Tavimo needs a terminal of at least 80x25; this one is 80x24.", 0));
    EXPECT_TRUE(shows(t, "Enlarge the window, or press q or Esc to leave."));
    t.send("x");  // any other key waits on
    t.settle();
    // Checked after settling, so the program has had time to react to the x; without the wait it
    // might still look alive just before ending.
    EXPECT_TRUE(t.running());
    if (std::string(leave) == "Esc")
      t.key("Esc");
    else
      t.send(leave);
    int status;
    ASSERT_TRUE(ended_restored(t, &status));
    EXPECT_EQ(status, 1);
  }
}

TEST(TooSmall, EnlargingTheWindowGoesOn) {
  Office o;
  RunOptions opts = o.po.options("bob");
  opts.rows = 24;
  VTerm t(TAVIMO_BINARY, opts);
  ASSERT_TRUE(shows(t, "press q or Esc to leave"));
  // The arguments are rows, then columns. Going from 24 to 25 rows reaches the minimum exactly, so
  // the limit itself must be accepted.
  t.resize(25, 80);
  EXPECT_TRUE(at_menu(t, 8000));
}

// ---- escape sequences the terminal description does not know

TEST(EscapeSequences, AnUnknownOneIsNeverEscAndF10FromAnotherTerminalSends) {
  Office o;
  // Carol writes and bob receives, so bob's directory, empty at the start, will hold nothing but
  // the message sent here.
  RunOptions opts = o.po.options("carol");
  opts.env["TERM"] = "vt100";  // its F10 is ESC O x; the terminal sends ESC [ 2 1 ~
  VTerm t(TAVIMO_BINARY, opts);
  ASSERT_TRUE(at_menu(t, 10000));
  t.send("S");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("bob\r");
  ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t.send("first");
  // Sequences no terminal description here lists: a modified F4, an unassigned key, Alt-x.
  t.send("\x1b[1;5S");
  t.send("\x1b[99~");
  t.send("\x1bx");
  t.send(" second");
  t.settle();
  // The two words must stand side by side. Had Alt-x been split into Esc and x, the text would
  // have been aborted or would read "firstx second".
  EXPECT_TRUE(shows(t, "first second"));
  t.key("F10");
  EXPECT_TRUE(shows(t, "was sent to 1 user(s): "));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(o.bobdir))
    names.push_back(e.path().string());
  // Fatal on a mismatch, because names[0] is read next and an empty list has no first element.
  ASSERT_EQ(names.size(), 1u);
  std::string text = PostOffice::read_file(names[0]);
  EXPECT_NE(text.find("first second"), std::string::npos) << text;
  // Two of the sequences contain a bracket, so one left in the file would mean that part of a
  // sequence was stored as text.
  EXPECT_EQ(text.find('['), std::string::npos) << text;
}

// ---- frames in a locale that is not UTF-8

TEST(Locale, FramesUseTheTerminalsLineDrawingSet) {
  Office o(true);
  RunOptions opts = o.po.options("bob");
  opts.env["LANG"] = "C";  // the terminal decodes no UTF-8 either
  // libvterm loses the character after a repeat (REP) in the line-drawing set; vt100 has no REP.
  opts.env["TERM"] = "vt100";
  VTerm t(TAVIMO_BINARY, opts);
  ASSERT_TRUE(shows(t, kQuestion));
  t.send("y");
  ASSERT_TRUE(shows(t, "hello"));
  t.settle(300);
  std::string line;
  // 78 dashes and two corners fill the 80 columns.
  for (int i = 0; i < 78; ++i) line += "─";
  EXPECT_EQ(t.row(1), "┌" + line + "┐") << t.screen();
  EXPECT_EQ(t.row(23), "└" + line + "┘") << t.screen();
  // The side of the frame is one character but three bytes in UTF-8, hence the length of 3.
  EXPECT_EQ(t.row(4).substr(0, 3), "│");
}

// ---- signals

TEST(Signals, EveryWayOutRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGQUIT, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Office o;
    auto t = start_at_menu(o.po, "bob");
    // The full screen and raw mode must be on before the signal; otherwise ended_restored would
    // pass with nothing to restore.
    ASSERT_TRUE(t->alternate_screen());
    ASSERT_FALSE(t->line_mode());
    kill(t->pid(), sig);  // the program this test started
    int status;
    ASSERT_TRUE(ended_restored(*t, &status));
    // The shell's convention for a death by signal: SIGTERM is 15, so 143 is expected, and SIGINT
    // is 2, so 130.
    EXPECT_EQ(status, 128 + sig);
  }
}

// ---- the command line

TEST(CommandLine, UnknownOptionsGiveTheUsageAndStatus2) {
  Office o;
  // The third case puts the bad option after a valid command, and the last gives --office without
  // its folder.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-x"}, {"check", "--bogus"}, {"--office"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    PlainRun r = run_plain(TAVIMO_BINARY, o.po.options("bob", args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: tavimo [--office DIR] [check]"), std::string::npos) << r.err;
  }
  PlainRun r = run_plain(TAVIMO_BINARY, o.po.options("bob", {"--bogus"}));
  // Position 0 means that the error text begins with this line, ahead of the usage.
  EXPECT_EQ(r.err.find("tavimo: unknown option --bogus\n"), 0u) << r.err;
}

TEST(CommandLine, ATerminalThatCannotMoveTheCursorIsRefusedInOneLine) {
  Office o;
  RunOptions opts = o.po.options("bob");
  opts.env["TERM"] = "dumb";
  VTerm t(TAVIMO_BINARY, opts);
  int status;
  ASSERT_TRUE(ended_restored(t, &status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(t.wait_for("tavimo: the terminal TERM=dumb cannot move the cursor;", 0))
      << t.screen();
  // The message may be longer than the 80 columns. The second row must then hold its end,
  // "vt100)", or else be blank; anything more would break the one-line rule.
  EXPECT_TRUE(t.row(1).find_first_not_of(' ') == std::string::npos ||
              t.row(1).find("vt100)") != std::string::npos)
      << t.screen();
  EXPECT_EQ(t.screen().find("(Tavimo)"), std::string::npos);
}

TEST(Keys, CtrlLRepaintsTheScreen) {
  Office o;
  auto t = start_at_menu(o.po, "bob");
  t->settle();
  // Writes straight to the emulated screen, behind the program's back: clear, cursor to the top
  // left, then the foreign text.
  t->scribble("\x1b[2J\x1b[HMessage from root: the server goes down at noon");
  // Makes sure the menu is really gone and does not return by itself, so that the repaint below
  // can be credited to Ctrl-L (0x0c).
  ASSERT_FALSE(t->wait_for(kMenuQuit, 21, 100));
  t->send("\x0c");
  EXPECT_TRUE(at_menu(*t));
  EXPECT_TRUE(t->wait_gone("Message from root"));
}

// ---- the post office and the user's own folder

TEST(NoUserTable, OnePlainLineSaysWhereItLookedAndHowToNameThePostOffice) {
  // No write_table call follows, so the folder exists but has no user table.
  PostOffice empty;
  const std::string want = "tavimo: " + empty.dir() +
                           " holds no user table MAILDATA.DBF, so it is no post office; start "
                           "tavimo in the post-office folder or name it with TAVIMO_OFFICE=DIR "
                           "or --office DIR\n";
  PlainRun r = run_plain(TAVIMO_BINARY, empty.options("bob", {"check"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want);

  VTerm t(TAVIMO_BINARY, empty.options("bob"));
  int status;
  ASSERT_TRUE(ended_restored(t, &status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(t.wait_for("holds no user table MAILDATA.DBF")) << t.screen();
  EXPECT_EQ(t.screen().find(kOpenError), std::string::npos);
}

TEST(PostOfficeFolder, NamedByTheVariableOrTheOptionWhileSettingsStayWhereTheUserStarted) {
  struct Case {
    const char* name;
    bool variable;
    std::vector<std::string> args;
  };
  Office o;
  // Replaces the two-user table with one that lists BOB alone, which gives the count of 1 expected
  // at the end of each round.
  o.po.write_table({{"BOB", o.bobdir}});
  const std::vector<Case> cases = {{"TAVIMO_OFFICE", true, {}},
                                   {"--office DIR", false, {"--office", o.po.dir()}},
                                   {"--office=DIR", false, {"--office=" + o.po.dir()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each round, so a settings file saved in one cannot satisfy the next. It has no user
    // table, so reaching the menu already shows that the named office was used.
    PostOffice own;  // the user's own folder
    RunOptions opts = own.options("bob", c.args);
    if (c.variable) opts.env["TAVIMO_OFFICE"] = o.po.dir();
    VTerm t(TAVIMO_BINARY, opts);
    ASSERT_TRUE(at_menu(t, 10000));
    t.send("XD");
    ASSERT_TRUE(shows(t, "Define function keys", 8));
    t.send("abc");
    t.key("PgDn");
    ASSERT_TRUE(at_menu(t));
    EXPECT_TRUE(PostOffice::exists(own.path("mailback.mem")));
    EXPECT_FALSE(PostOffice::exists(o.po.path("mailback.mem")));
    // The users are those of the named office.
    t.send("UL");
    EXPECT_TRUE(t.wait_for("1 users found, press any key to return...", 24)) << t.screen();
  }
}

TEST(PostOfficeFolder, OneThatCannotBeEnteredIsOneLine) {
  PostOffice own;
  RunOptions opts = own.options("bob", {"check"});
  // This folder is never created, which is why the expected line ends with the system's text for a
  // missing path.
  opts.env["TAVIMO_OFFICE"] = own.path("nowhere");
  PlainRun r = run_plain(TAVIMO_BINARY, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavimo: cannot enter the post-office folder " + own.path("nowhere") +
                       " (named by TAVIMO_OFFICE): No such file or directory\n");
}

TEST(PostOfficeFolder, SettingsGoToHomeWhenTheStartingFolderIsNotWritable) {
  RunOptions run;
  if (!nobody_account(&run.uid, &run.gid)) GTEST_SKIP() << "needs root to run as nobody";
  PostOffice po;  // the shared folder: nobody may change the table but not create files
  po.write_table({{"BOB", ""}});
  // Table and index are opened to everyone, while the folder keeps its own mode. The account can
  // then work in the office, but a new settings file has to go elsewhere.
  chmod(po.path("MAILDATA.DBF").c_str(), 0666);
  chmod(po.path("MAILUSER.NTX").c_str(), 0666);
  PostOffice home;
  // Home must belong to the account that the program runs as, or the fallback save would fail too.
  ASSERT_EQ(chown(home.dir().c_str(), static_cast<uid_t>(run.uid), static_cast<gid_t>(run.gid)), 0);
  RunOptions opts = po.options("bob");
  opts.uid = run.uid;
  opts.gid = run.gid;
  opts.env["HOME"] = home.dir();
  VTerm t(TAVIMO_BINARY, opts);
  ASSERT_TRUE(at_menu(t, 10000));
  EXPECT_TRUE(t.wait_for("RW", 0));
  t.send("XD");
  ASSERT_TRUE(shows(t, "Define function keys", 8));
  t.send("abc");
  t.key("PgDn");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(PostOffice::exists(home.path("mailback.mem")));
  EXPECT_FALSE(PostOffice::exists(po.path("mailback.mem")));
}

TEST(PostOfficeFolder, ASettingsFileInCapitalsIsFoundAndKeptUnderItsName) {
  struct Case {
    const char* what;
    bool writable_start;  // else the account may not write where it starts; HOME takes saves
  };
  for (const Case& c : {Case{"in a folder the user may write", true},
                        Case{"in a folder the user may not write", false}}) {
    SCOPED_TRACE(c.what);
    PostOffice po;
    po.write_table({{"BOB", ""}});
    PostOffice home;
    RunOptions opts = po.options("bob");
    if (!c.writable_start) {
      if (!nobody_account(&opts.uid, &opts.gid)) GTEST_SKIP() << "needs root to run as nobody";
      chmod(po.path("MAILDATA.DBF").c_str(), 0666);
      chmod(po.path("MAILUSER.NTX").c_str(), 0666);
      ASSERT_EQ(
          chown(home.dir().c_str(), static_cast<uid_t>(opts.uid), static_cast<gid_t>(opts.gid)), 0);
    }
    opts.env["HOME"] = home.dir();
    // As other xBase tools name it: American dates, a reset string.
    const std::string upper = po.path("MAILBACK.MEM");
    ASSERT_TRUE(
        save_memfile(Env::posix(), upper, {{"DATETYBK", "A"}, {"PRESETBK", std::string(30, ' ')}}));
    // Others may read the file but not write it, so in the second case the settings load from here
    // and the save has to go to HOME.
    chmod(upper.c_str(), 0644);
    VTerm t(TAVIMO_BINARY, opts);
    ASSERT_TRUE(at_menu(t, 10000));
    t.send("XS");
    ASSERT_TRUE(shows(t, "Printer Codes", 8));
    t.settle();
    // The A shows that the capitalised file was loaded, before anything is saved.
    EXPECT_EQ(cells(t, 19, 47, 1), "A");
    // Goes into the first of the 30 blanks of the reset string, which gives the save a change to
    // look for.
    t.send("x");
    t.key("PgDn");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
    // Saved under the name it was found by, or in HOME when the folder is not the user's.
    const std::string saved = c.writable_start ? upper : home.path("mailback.mem");
    std::map<std::string, std::string> vars;
    for (const MemVar& v : load_memfile(Env::posix(), saved)) vars[v.name] = v.value;
    // A value that was not edited must survive the save along with the changed one.
    EXPECT_EQ(vars["DATETYBK"], "A");
    EXPECT_EQ(vars["PRESETBK"].substr(0, 1), "x");
    // On a system that tells case apart, a second file in small letters would leave two sets of
    // settings side by side.
    EXPECT_FALSE(PostOffice::exists(po.path("mailback.mem")));
    if (!c.writable_start) {
      // The file that could not be written must still load with its two variables.
      EXPECT_EQ(load_memfile(Env::posix(), upper).size(), 2u);
    }
  }
}

}  // namespace
}  // namespace tavimo::test
