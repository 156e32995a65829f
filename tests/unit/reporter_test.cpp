// The error reporter's outcomes on the screen model, with a print file standing in for the
// printer.
#include "help/reporter.hh"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/os/env.hh"
#include "runtime/runtime.hh"
#include "runtime/widgets/alert.hh"

namespace tavimo {
namespace {

// No pauses, and the printer is a file of the test's own.
class PrintFileEnv : public EnvWrapper {
 public:
  explicit PrintFileEnv(std::string printer)
      : EnvWrapper(Env::posix()), printer_(std::move(printer)) {}
  // Pauses return at once, so alerts and tones cost the tests no time.
  void sleep_ms(int) override {}
  std::string getenv(const std::string& n) override {
    return n == "TAVIMO_PRINTER" ? printer_ : EnvWrapper::getenv(n);
  }

 private:
  std::string printer_;
};

std::string make_temp_dir() {
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavimo-rep-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// The members build on each other in the order declared: directory, print file path, environment,
// runtime, reporter. Reordering them would hand a constructor something not yet initialised.
struct ReporterFixture : ::testing::Test {
  std::string dir = make_temp_dir();
  std::string print_file = dir + "/printer.out";
  PrintFileEnv env{print_file};
  ScriptedTerminal term;
  Runtime rt{env, term};
  Reporter rep{rt};

  ~ReporterFixture() override {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Gives an empty string when the file was never created, so callers check for that before
  // looking at the last byte.
  std::string printed() {
    std::ifstream f(print_file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Looks within single rows, so text that wraps onto the next row is not found.
  bool on_screen(const std::string& text) {
    for (int r = 0; r < kRows; ++r)
      if (rt.screen.row_text(r).find(text) != std::string::npos) return true;
    return false;
  }
  // The printed screens: 25 rows of CR LF each, split at the rows.
  static std::vector<std::string> rows_of(const std::string& s) {
    // What follows the last CR LF is kept as a final element, even when empty: "a", CR LF, "b", CR
    // LF gives "a", "b" and "". Fifty printed rows therefore come back as 51 elements.
    std::vector<std::string> rows;
    size_t at = 0, crlf;
    while ((crlf = s.find("\r\n", at)) != std::string::npos) {
      rows.push_back(s.substr(at, crlf - at));
      at = crlf + 2;
    }
    rows.push_back(s.substr(at));
    return rows;
  }
};

// These four reports offer no retry: each must leave by throwing ProgramEnd with a non-zero status
// and keep_screen set. On the way they disarm the read-only fallback, switch printing off and turn
// the console back on.
TEST_F(ReporterFixture, StandardReportsEndTheProgramWithTheAlertLeftOnTheScreen) {
  struct Case {
    const char* title;
    std::function<void()> call;
    std::vector<std::string> expect_lines;
  };
  const Case cases[] = {
      {"Runtime Error - Expression",
       [&] {
         // Two operands are passed, yet the report also lists a third, with type U and a blank
         // value.
         rep.expr_error({"SENDONE", 42}, "type mismatch", "_1 + _2",
                        {Value(1.0), Value(std::string("x"))});
       },
       {"     Expression = _1 + _2", "         _1 (N) = 1", "         _2 (C) = x",
        "         _3 (U) =  "}},
      {"Runtime Error - Undefined",
       [&] {
         rep.undef_error({"GETUSER", 7}, "undefined identifier", "FOO");
       },
       {"     Expression = _1", "         _1 (C) = FOO"}},
      {"Runtime Error - Miscellaneous",
       [&] {
         // An empty procedure name is shown as <startup>, and the error type gains a suffix that
         // is not part of the description passed in.
         rep.misc_error({"", 3}, "type mismatch");
       },
       {"     Procedure  = <startup>", "     Error Type = type mismatch in field REPLACE"}},
      {"Runtime Error - Database",
       [&] {
         rep.db_error({"PACK", 9}, "index file corrupted");
       },
       {"     Line #     = 9", "     Error Type = index file corrupted"}},
  };
  for (const Case& c : cases) {
    // Each case starts from a cleared screen, otherwise text left by the case before could satisfy
    // the checks.
    rt.clear();
    rt.fallback.arm();
    rt.out.print = true;  // the report goes to the screen whatever was on
    rt.out.console = false;
    term.push('x');  // not an answer
    // The prompt must skip the x and take this key; the x alone must neither end the report nor
    // print it.
    term.push('n');
    try {
      c.call();
      ADD_FAILURE() << c.title << ": returned";
    } catch (const ProgramEnd& end) {
      EXPECT_TRUE(end.keep_screen) << c.title;
      EXPECT_NE(end.status, 0) << c.title;
    }
    EXPECT_FALSE(rt.fallback.armed()) << c.title;
    EXPECT_TRUE(on_screen(c.title)) << c.title;
    EXPECT_TRUE(on_screen("This program cannot continue, though a printout of")) << c.title;
    for (const auto& l : c.expect_lines) EXPECT_TRUE(on_screen(l)) << c.title << ": " << l;
    EXPECT_FALSE(rt.out.print);
    EXPECT_TRUE(rt.out.console);
  }
  EXPECT_FALSE(std::filesystem::exists(print_file));  // "N" prints nothing
}

// A report without an expression has 10 lines. The expression adds one and each operand one more,
// so one operand gives 10 + 1 + 1 = 12 and three give 10 + 1 + 3 = 14.
TEST_F(ReporterFixture, LineCountsOfTheStandardReports) {
  EXPECT_EQ(Reporter::report_lines(rt, {}, "d", std::string("_1"), {{}, {}, {}}).size(), 14u);
  EXPECT_EQ(Reporter::report_lines(rt, {}, "d", std::string("_1"), {{}}).size(), 12u);
  EXPECT_EQ(Reporter::report_lines(rt, {}, "d", std::nullopt, {}).size(), 10u);
}

TEST_F(ReporterFixture, YesPrintsTheReportThenTheScreenBeneathAndEjects) {
  rt.say(2, 5, "SCREEN BENEATH");
  term.push('y');
  // The report covers the text written above, so the second printed screen can only be right if
  // the report is taken down before that screen is printed.
  EXPECT_THROW(rep.db_error({"PACK", 1}, "index file corrupted"), ProgramEnd);
  std::string out = printed();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\f');
  // The closing form feed is cut off first, so that the last element is empty and not a stray
  // eject.
  auto rows = rows_of(out.substr(0, out.size() - 1));
  ASSERT_EQ(rows.size(), 51u);  // two screens of 25 rows, then what follows the last CR LF
  EXPECT_EQ(rows[50], "");
  std::string first, second;
  for (int r = 0; r < 25; ++r) first += rows[r] + "\n";
  for (int r = 25; r < 50; ++r) second += rows[r] + "\n";
  EXPECT_NE(first.find("Runtime Error - Database"), std::string::npos);
  EXPECT_EQ(second.find("Runtime Error - Database"), std::string::npos);
  // The second screen starts at element 25, so its row 2 is element 27; the text is 14 characters
  // long from column 5.
  EXPECT_EQ(rows[27].substr(5, 14), "SCREEN BENEATH");
  EXPECT_EQ(rows[25].size(), 80u);
  EXPECT_TRUE(on_screen("SCREEN BENEATH"));
  EXPECT_FALSE(on_screen("Runtime Error - Database"));
}

TEST_F(ReporterFixture, OpenErrorRetryPutsTheOutputSettingsBack) {
  rt.say(0, 0, "UNDER THE ALERT");
  // The three settings are given distinct, partly unusual values, so a retry that merely reset
  // them to defaults would be caught.
  rt.out.print = true;
  rt.out.console = false;
  rt.out.device_printer = true;
  term.push('r');
  // A true return means try again; it is the one answer after which open_error comes back to its
  // caller.
  EXPECT_TRUE(rep.open_error({"GETDATA", 3}, "USE", "MAILDATA.DBF", false));
  EXPECT_TRUE(rt.out.print);
  EXPECT_FALSE(rt.out.console);
  EXPECT_TRUE(rt.out.device_printer);
  EXPECT_TRUE(on_screen("UNDER THE ALERT"));  // put back
  EXPECT_FALSE(on_screen("Runtime Error"));
}

TEST_F(ReporterFixture, OpenErrorQuitEnds) {
  rt.fallback.arm();
  term.push('q');
  try {
    rep.open_error({"", 0}, "COPY FILE", "/x/y", false);
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    // Unlike the standard reports, which end with their alert still showing.
    EXPECT_FALSE(end.keep_screen);  // the alert has closed
  }
  EXPECT_FALSE(rt.fallback.armed());
  EXPECT_FALSE(std::filesystem::exists(print_file));
}

TEST_F(ReporterFixture, OpenErrorPrintShowsTheSecondReportAndPrintsTwoScreens) {
  rt.say(5, 0, "PROGRAM SCREEN");
  term.push('p');
  term.exhausted_key_ = 'q';  // a further wait would take this instead of ending
  // Choosing print leads on to a second report without a further answer from the user, and the
  // program then ends.
  EXPECT_THROW(rep.open_error({"GETDATA", 3}, "USE", "MAILDATA.DBF", false), ProgramEnd);
  EXPECT_EQ(term.pending(), 0u);
  EXPECT_FALSE(rt.kb.has_waiting());  // the Enter closed the second alert
  std::string out = printed();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\f');
  auto rows = rows_of(out.substr(0, out.size() - 1));
  ASSERT_EQ(rows.size(), 51u);
  std::string first, second;
  for (int r = 0; r < 25; ++r) first += rows[r] + "\n";
  for (int r = 25; r < 50; ++r) second += rows[r] + "\n";
  EXPECT_NE(first.find("Runtime Error - Open"), std::string::npos);
  EXPECT_NE(first.find("     Expression = USE"), std::string::npos);
  EXPECT_NE(first.find("         _1 (C) = MAILDATA.DBF"), std::string::npos);
  EXPECT_EQ(first.find("R = Retry"), std::string::npos);  // the first alert is gone
  // The second page must be the program's own screen, with both alerts gone.
  EXPECT_EQ(second.find("Runtime Error"), std::string::npos);
  EXPECT_NE(second.find("PROGRAM SCREEN"), std::string::npos);
}

// The alert is gone again by the time open_error returns, so its text has to be caught while it is
// up. The spy environment does this from inside a pause, copying the screen the first time it
// shows the instruction line.
TEST_F(ReporterFixture, OpenErrorAlertText) {
  struct Spy : EnvWrapper {
    Spy(Runtime*& rt, std::string& shot) : EnvWrapper(Env::posix()), rt_(rt), shot_(shot) {}
    void sleep_ms(int) override {
      // Pauses before the runtime exists are ignored, and once a picture is taken later ones do
      // not replace it.
      if (!rt_ || !shot_.empty()) return;
      std::string s;
      for (int r = 0; r < kRows; ++r) s += rt_->screen.row_text(r) + "\n";
      if (s.find("Q = Quit") != std::string::npos) shot_ = s;
    }
    // A reference to the test's pointer, because the runtime needs the environment first: the spy
    // is built while the pointer is null and sees the runtime once it is assigned.
    Runtime*& rt_;
    std::string& shot_;
  };
  // The first pause with the instruction on the screen is the tone's, with the alert whole.
  Runtime* rtp = nullptr;
  std::string shot;
  Spy spy(rtp, shot);
  ScriptedTerminal t2({'r'});
  Runtime rt2(spy, t2);
  rtp = &rt2;
  Reporter rep2(rt2);
  rep2.open_error({"X", 1}, "COPY FILE", "/home/a/f.txt", false);
  EXPECT_NE(shot.find(" Runtime Error "), std::string::npos);
  EXPECT_NE(shot.find(" R = Retry   P = Print Screen and Quit   Q = Quit "), std::string::npos);
  EXPECT_NE(shot.find("    COPY FILE /home/a/f.txt"), std::string::npos);
  EXPECT_NE(shot.find("An Open Error has occured. Some causes of this are:"), std::string::npos);
  EXPECT_NE(shot.find("saved for the programmer."), std::string::npos);
}

TEST_F(ReporterFixture, EtocOfEachType) {
  EXPECT_EQ(ETOC(rt, Value(std::string("abc"))), "abc");
  EXPECT_EQ(ETOC(rt, Value(true)), ".T.");
  EXPECT_EQ(ETOC(rt, Value(false)), ".F.");
  EXPECT_EQ(ETOC(rt, Value(7.0)), "7");
  // An absent value and a Nil value are shown alike.
  EXPECT_EQ(ETOC(rt, std::nullopt), "<undefined>");
  EXPECT_EQ(ETOC(rt, Value(Nil{})), "<undefined>");
  EXPECT_EQ(ETOC(rt, Value(Date{2026, 3, 4})), "03/04/26");
  // The same date then reads day first: 4 March 2026 turns from 03/04/26 into 04/03/26.
  rt.set.british_dates = true;
  EXPECT_EQ(ETOC(rt, Value(Date{2026, 3, 4})), "04/03/26");
}

}  // namespace
}  // namespace tavimo
