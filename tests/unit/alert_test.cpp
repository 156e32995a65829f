// The alert window's geometry, checked cell by cell on the screen model.
#include "runtime/widgets/alert.hh"

#include <gtest/gtest.h>

#include "help/reporter.hh"
#include "runtime/os/env.hh"
#include "runtime/runtime.hh"

namespace tavimo {
namespace {

// No pauses during the animation.
class FastEnv : public EnvWrapper {
 public:
  // Wraps the real POSIX environment, so everything except the pauses behaves as it does in normal
  // use.
  FastEnv() : EnvWrapper(Env::posix()) {}
  void sleep_ms(int) override {}
};

// The member order matters: rt is built from env and term, so both are declared before it and
// destroyed after it.
struct AlertFixture : ::testing::Test {
  FastEnv env;
  ScriptedTerminal term;
  Runtime rt{env, term};

  // Both ends are included: cells(3, 26, 53) returns 28 characters, the 26 of the title and a
  // blank on each side.
  std::u32string cells(int row, int from, int to) {
    std::u32string s;
    for (int c = from; c <= to; ++c) s += rt.screen.at(row, c).ch;
    return s;
  }
};

TEST_F(AlertFixture, ExpressionReportLandsWhereTheLayoutSays) {
  AlertRequest req;
  req.title = "Runtime Error - Expression";
  req.instruction = "Print Screen For Programmer  (Y/N)";
  req.responses = std::vector<std::string>{"Y", "N"};
  // Leaves the finished box on the screen after the call, so its cells can still be read below.
  req.restore_screen = false;
  req.lines = Reporter::report_lines(rt, {"SENDONE", 12}, "type mismatch", std::string("_1 + _2"),
                                     {Value(1.0), Value(std::string("x")), std::nullopt});
  ASSERT_EQ(req.lines.size(), 14u);
  AlertBox b = alert_layout(req);
  // The box adds four to each dimension: 50 columns of text make 54 (13 to 66), and 14 lines make
  // 18 rows (3 to 20).
  EXPECT_EQ(b.width, 50);
  EXPECT_EQ(b.top, 3);
  EXPECT_EQ(b.left, 13);
  EXPECT_EQ(b.bottom, 20);
  EXPECT_EQ(b.right, 66);

  term.push('x');  // not an answer: the alert keeps waiting
  term.push('n');
  AlertResult r = KVXOOPS(rt, req);
  EXPECT_EQ(r.action, "N");
  EXPECT_EQ(term.bells_, 2);  // the tone again after the wrong key
  // The title is centred in the top border. With its blanks and brackets it takes 30 of the 54
  // columns, which leaves 12 on each side: 13 to 24 and 55 to 66. The instruction in the bottom
  // border takes 38, which leaves 8 on each side.
  EXPECT_EQ(rt.screen.at(3, 25).ch, U'[');
  EXPECT_EQ(cells(3, 26, 53), U" Runtime Error - Expression ");
  EXPECT_EQ(rt.screen.at(3, 54).ch, U']');
  EXPECT_EQ(rt.screen.at(20, 21).ch, U'[');
  EXPECT_EQ(rt.screen.at(20, 58).ch, U']');
  EXPECT_EQ(rt.screen.at(3, 13).ch, U'┌');
  EXPECT_EQ(rt.screen.at(20, 66).ch, U'┘');
  // The shadow is two columns wide and starts one row below the top border, so row 3 has none. Its
  // bottom strip on row 21 starts one column in from the left border: columns 14 to 68, 55 cells.
  for (int row = 4; row <= 20; ++row) {
    EXPECT_EQ(rt.screen.at(row, 67).ch, U'▒') << row;
    EXPECT_EQ(rt.screen.at(row, 68).ch, U'▒') << row;
    EXPECT_NE(rt.screen.at(row, 69).ch, U'▒') << row;
  }
  EXPECT_EQ(rt.screen.at(3, 67).ch, U' ');
  EXPECT_EQ(cells(21, 14, 68), std::u32string(55, U'▒'));
  EXPECT_EQ(rt.screen.at(21, 13).ch, U' ');
  EXPECT_EQ(cells(9, 14, 31), U"      Procedure  =");
  // The third value was passed as nullopt and is listed with the type letter U.
  EXPECT_EQ(cells(15, 15, 32), U"         _3 (U) = ");
}

TEST_F(AlertFixture, ExplodeStartsInTheMiddleAndTakesNineSteps) {
  // Each step's box is recorded by the implode snapshots: the last one holds the
  // ninth box, from row 3, column 15 to row 20, column 64.
  AlertRequest req;
  req.lines = std::vector<std::string>(14, std::string(50, 'x'));
  req.title = "Runtime Error - Expression";
  req.instruction = "Print Screen For Programmer  (Y/N)";
  req.shadow = false;
  std::vector<ScreenArea> boxes;
  class Spy : public EnvWrapper {
   public:
    // The environment must exist before the Runtime that uses it, so Spy holds a reference to a
    // pointer that is filled in later. Pauses before that record nothing.
    Spy(Runtime*& rt, std::vector<ScreenArea>& out)
        : EnvWrapper(Env::posix()), rt_(rt), out_(out) {}
    void sleep_ms(int) override {
      // The cap keeps the first nine snapshots, whatever pauses follow.
      if (rt_ && out_.size() < 9) out_.push_back(rt_->screen.save());
    }
    Runtime*& rt_;
    std::vector<ScreenArea>& out_;
  };
  Runtime* rtp = nullptr;
  Spy spy(rtp, boxes);
  ScriptedTerminal t2({' '});
  // The fixture's own Runtime is bound to FastEnv, whose pauses record nothing, so this test
  // builds a second one.
  Runtime rt2(spy, t2);
  rtp = &rt2;
  KVXOOPS(rt2, req);
  ASSERT_EQ(boxes.size(), 9u);
  // Saved cells lie row after row, kCols to a row. The first box is just its corners, rows 11 to
  // 12 and columns 39 to 40. Eight further steps of one row and three columns on each side give 11
  // - 8 = 3, 12 + 8 = 20, 39 - 24 = 15 and 40 + 24 = 64.
  auto ch = [](const ScreenArea& a, int r, int c) { return a.cells[r * kCols + c].ch; };
  EXPECT_EQ(ch(boxes[0], 11, 39), U'┌');
  EXPECT_EQ(ch(boxes[0], 12, 40), U'┘');
  EXPECT_EQ(ch(boxes[0], 10, 39), U' ');
  EXPECT_EQ(ch(boxes[8], 3, 15), U'┌');
  EXPECT_EQ(ch(boxes[8], 20, 64), U'┘');
  // Put back afterwards.
  EXPECT_EQ(rt2.screen.at(3, 13).ch, U' ');
}

TEST_F(AlertFixture, WidthRuleAndPlacement) {
  struct Case {
    std::vector<std::string> lines;
    std::string location, side;
    bool shadow;
    int width, top, left;
  };
  // One line of text gives a box of 5 rows and 28 + 4 = 32 columns, and the expressions build on
  // those sizes. The shadow's two columns are kept free on its own side: at the left edge the box
  // moves from column 1 to 3, at the right edge it ends two columns earlier.
  const Case cases[] = {
      // Two characters widen to the instruction text with its blanks, then one more.
      {{"ab"}, "C", "R", true, 28, 12 - 5 / 2, 40 - 16},
      {{"ab"}, "UL", "L", true, 28, 4, 3},
      {{"ab"}, "UR", "R", true, 28, 4, 79 - 32 - 2},
      {{"ab"}, "LR", "R", true, 28, 22 - 1 - 4 - 1, 79 - 32 - 2},
      {{"ab"}, "LL", "R", false, 28, 22 - 1 - 4, 1},
      // Far too long: cut so that window and shadow stay on the screen.
      {{std::string(200, 'z')}, "C", "R", true, 73, 10, 1},
  };
  for (const auto& c : cases) {
    AlertRequest req;
    req.lines = c.lines;
    req.location = c.location;
    req.shadow_side = c.side;
    req.shadow = c.shadow;
    AlertBox b = alert_layout(req);
    EXPECT_EQ(b.width, c.width) << c.location;
    EXPECT_EQ(b.top, c.top) << c.location;
    EXPECT_EQ(b.left, c.left) << c.location;
    // The cut line just fits: left 1 and 73 + 4 columns give right 77, and the shadow ends at
    // column 79.
    EXPECT_LE(b.right + (c.shadow ? 2 : 0), 79) << c.location;
  }
}

TEST_F(AlertFixture, ZeroDivideGivesItsSubstituteSilently) {
  Reporter rep(rt);
  // Division by zero yields 0, while the remainder yields the dividend, 7. No key is queued and no
  // bell is expected, since neither case should open an alert.
  EXPECT_EQ(
      std::get<double>(rep.expr_error({}, "zero divide", "_1 / _2", {Value(7.0), Value(0.0)})), 0);
  EXPECT_EQ(
      std::get<double>(rep.expr_error({}, "zero divide", "_1 % _2", {Value(7.0), Value(0.0)})), 7);
  EXPECT_EQ(term.bells_, 0);
}

TEST_F(AlertFixture, RefusedTableOpenIsQuiet) {
  Reporter rep(rt);
  EXPECT_FALSE(rep.open_error({}, "USE", "MAILDATA", true));
  EXPECT_EQ(term.bells_, 0);
}

TEST_F(AlertFixture, PrinterAlertRetriesWithTheSameEchoSettings) {
  Reporter rep(rt);
  // The two flags differ from each other, so a retry that reset both to one value would be
  // noticed.
  rt.out.print = true;
  rt.out.console = false;
  term.push('y');
  EXPECT_TRUE(rep.print_error({"PRINTLIST", 3}));
  EXPECT_TRUE(rt.out.print);
  EXPECT_FALSE(rt.out.console);
  term.push('n');
  // Answering N does not return false: it leaves by an exception, which callers have to let
  // through or catch.
  EXPECT_THROW(rep.print_error({"PRINTLIST", 3}), PrintAbandoned);
}

}  // namespace
}  // namespace tavimo
