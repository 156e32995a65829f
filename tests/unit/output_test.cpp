#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/runtime.hh"

namespace tavimo {
namespace {

// An Env whose printer setting points where the test says.
class PrinterEnv : public EnvWrapper {
 public:
  explicit PrinterEnv(std::string printer)
      : EnvWrapper(Env::posix()), printer_(std::move(printer)) {}
  std::string getenv(const std::string& n) override {
    return n == "TAVIMO_PRINTER" ? printer_ : EnvWrapper::getenv(n);
  }
  // Adds up the pauses instead of waiting, so the tone test ends at once and can compare the
  // total.
  void sleep_ms(int ms) override { slept += ms; }
  int slept = 0;

 private:
  std::string printer_;
};

class CountingErrors : public StopGapErrors {
 public:
  int retries_left = 0;
  int calls = 0;
  bool print_error(const ErrorWhere& at) override {
    ++calls;
    where = at.proc;
    // True asks for another try. With retries_left at 2 the answers are true, true and false, so
    // print_error is called three times.
    return retries_left-- > 0;
  }
  std::string where;
};

struct OutputTest : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    // mkdtemp writes the real name into this array, so it cannot be a string constant.
    char tmpl[] = "/tmp/tavimo_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// "last" overwrites the first four characters of "row24", which gives "last4". The line end then
// moves the rows up by one, so that text is found on row 23.
TEST_F(OutputTest, LineEndScrollsAtRow24) {
  ScriptedTerminal term;
  PrinterEnv env("");
  Runtime rt{env, term};
  for (int r = 0; r < kRows; ++r)
    rt.screen.put(r, 0, "row" + std::to_string(r), rt.colors.standard);
  rt.screen.move(24, 0);
  rt.out.text("last");
  rt.out.newline();
  EXPECT_EQ(rt.screen.row_text(0).substr(0, 5), "row1 ");
  EXPECT_EQ(rt.screen.row_text(22).substr(0, 5), "row23");
  EXPECT_EQ(rt.screen.row_text(23).substr(0, 6), "last4 ");
  EXPECT_EQ(rt.screen.row_text(24), std::string(80, ' '));
  EXPECT_EQ(rt.screen.row(), 24);
  EXPECT_EQ(rt.screen.col(), 0);

  rt.screen.move(3, 7);
  rt.out.newline();
  EXPECT_EQ(rt.screen.row(), 4);
  EXPECT_EQ(rt.screen.col(), 0);
  EXPECT_EQ(rt.screen.row_text(0).substr(0, 5), "row1 ");  // no scroll above row 24
}

// Four characters from column 78 fill columns 78 and 79 and go on in the next row. A bell does not
// move the cursor. An escape character is shown as an arrow instead of acting as a terminal
// command.
TEST_F(OutputTest, TextWrapsItemsBellAndConsoleOff) {
  ScriptedTerminal term;
  PrinterEnv env("");
  Runtime rt{env, term};
  rt.screen.move(5, 78);
  rt.out.text("abcd");
  EXPECT_EQ(rt.screen.row_text(5).substr(78), "ab");
  EXPECT_EQ(rt.screen.row_text(6).substr(0, 3), "cd ");
  rt.out.text("\a");
  EXPECT_EQ(term.bells_, 1);
  EXPECT_EQ(rt.screen.col(), 2);
  rt.out.items({"x", "y", "z"});
  EXPECT_EQ(rt.screen.row_text(6).substr(0, 8), "cdx y z ");
  rt.out.text("\x1B[2J");
  EXPECT_EQ(rt.screen.at(6, 7).ch, U'←');
  rt.out.console = false;
  rt.out.text("hidden");
  rt.out.newline();
  EXPECT_EQ(rt.screen.row(), 6);
  EXPECT_EQ(rt.screen.row_text(6).find("hidden"), std::string::npos);
}

TEST_F(OutputTest, PrinterEchoAndPositionedOutput) {
  std::filesystem::path lp = dir / "lp.out";
  ScriptedTerminal term;
  PrinterEnv env(lp.string());
  Runtime rt{env, term};
  rt.out.print = true;
  rt.out.text("Hello");
  rt.out.newline();
  rt.out.console = false;
  rt.out.device_printer = true;
  // After "Hello" and its line end the printer is on row 1, so reaching row 2 takes one more line
  // end, and column 3 takes three blanks. X leaves it at column 4, so column 6 takes two more.
  rt.out.say(2, 3, "X");
  rt.out.say(2, 6, "Y");
  rt.out.say(0, 1, "Z");  // going back starts a new page
  // The string is split because a hex escape takes in every hex digit that follows, and E is one.
  rt.out.printer_bytes(
      "\x1B"
      "E");
  rt.out.print = false;
  rt.out.text("screen only?");
  rt.printer.finish();
  EXPECT_EQ(slurp(lp),
            "Hello\r\n\r\n   X  Y\f Z\x1B"
            "E");
  EXPECT_EQ(rt.screen.row_text(1).substr(0, 5), "     ");  // console off: nothing shown
}

// The printer's column after echoed text counts characters, not bytes, for what is placed after.
TEST_F(OutputTest, EchoedTextMovesThePrinterColumnByCharacters) {
  std::filesystem::path lp = dir / "lp.out";
  ScriptedTerminal term;
  PrinterEnv env(lp.string());
  Runtime rt{env, term};
  rt.out.print = true;
  rt.out.text("\xC3\xA9");  // one character, two bytes
  rt.out.text("ab");
  rt.out.device_printer = true;
  rt.out.say(0, 5, "X");
  rt.printer.finish();
  EXPECT_EQ(slurp(lp),
            "\xC3\xA9"
            "ab  X");
}

TEST_F(OutputTest, PrinterFailureRetriesThenAbandons) {
  ScriptedTerminal term;
  PrinterEnv env((dir / "missing" / "lp").string());
  Runtime rt{env, term};
  CountingErrors errs;
  errs.retries_left = 2;
  rt.errors = &errs;
  rt.out.print = true;
  ProcScope scope(rt.kb, "SUMM");
  EXPECT_THROW(rt.out.text("x"), PrintAbandoned);
  EXPECT_EQ(errs.calls, 3);
  EXPECT_EQ(errs.where, "SUMM");
  // The stop-gap reporter gives up at once.
  rt.errors = &rt.stop_gap;
  EXPECT_THROW(rt.out.newline(), PrintAbandoned);
}

TEST_F(OutputTest, ToneRingsAndPauses) {
  ScriptedTerminal term;
  PrinterEnv env("");
  Runtime rt{env, term};
  rt.tone(800, 18);
  EXPECT_EQ(term.bells_, 1);
  EXPECT_EQ(term.draws_, 1);
  EXPECT_EQ(env.slept, 989);
}

TEST(RuntimeTest, NamesAndExprContext) {
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  EXPECT_FALSE(rt.names().lookup("USER").has_value());
  MapScope vars;
  vars.vars["USER"] = Value(std::string("BOB "));
  rt.variables = &vars;
  auto v = rt.names().lookup("USER");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::get<std::string>(*v), "BOB ");
  EXPECT_FALSE(rt.names().lookup("NAME").has_value());  // no table open

  rt.set.british_dates = true;
  {
    // The name lasts as long as this scope; after the block the context gives <startup> again.
    ProcScope p(rt.kb, "CHECKMAIL");
    ExprContext ctx = rt.expr_context(rt.names());
    EXPECT_EQ(ctx.where.proc, "CHECKMAIL");
    EXPECT_TRUE(ctx.british_dates);
    EXPECT_EQ(ctx.env, &rt.env);
    EXPECT_EQ(&ctx.errors, rt.errors);
  }
  EXPECT_EQ(rt.expr_context(rt.names()).where.proc, "<startup>");
}

// The handler goes on in only some cases: 5 / 0 gives 0, 7 % 0 gives 7, and a failed USE returns
// false when the last argument is true. A failed COPY ends the program even with true.
TEST(StopGapErrorsTest, EndsWithOneLineOrSubstitutes) {
  StopGapErrors e;
  ErrorWhere at{"SENDONE", 0};
  Value q = e.expr_error(at, "zero divide", "_1 / _2", {Value(5.0), Value(0.0)});
  EXPECT_EQ(std::get<double>(q), 0.0);
  Value m = e.expr_error(at, "zero divide", "_1 % _2", {Value(7.0), Value(0.0)});
  EXPECT_EQ(std::get<double>(m), 7.0);
  EXPECT_FALSE(e.open_error(at, "USE", "MAILDATA.DBF", true));

  // Returns the message of the ProgramEnd that f throws, or "no end" if f returns, so a handler
  // that goes on where it should end fails the comparison.
  auto message_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const ProgramEnd& pe) {
      EXPECT_EQ(pe.status, 1);
      return pe.message;
    }
    return "no end";
  };
  EXPECT_EQ(message_of([&] { e.expr_error(at, "type mismatch", "_1 + _2", {}); }),
            "tavimo: type mismatch: _1 + _2");
  EXPECT_EQ(message_of([&] { e.undef_error(at, "undefined identifier", "FOO"); }),
            "tavimo: undefined identifier: FOO");
  EXPECT_EQ(message_of([&] { e.misc_error(at, "expression error"); }),
            "tavimo: expression error: in SENDONE");
  EXPECT_EQ(message_of([&] { e.db_error(at, "lock required"); }),
            "tavimo: lock required: in SENDONE");
  EXPECT_EQ(message_of([&] { e.open_error(at, "USE", "MAILDATA.DBF", false); }),
            "tavimo: open error: USE MAILDATA.DBF");
  EXPECT_EQ(message_of([&] { e.open_error(at, "COPY", "A.TXT", true); }),
            "tavimo: open error: COPY A.TXT");
  EXPECT_THROW(e.print_error(at), PrintAbandoned);
}

}  // namespace
}  // namespace tavimo
