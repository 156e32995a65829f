/*
 * Feeds a Keyboard from a scripted terminal and checks which key codes the program gets, what the
 * last key is and when the screen is drawn. Pushed keys come back in order, while text given to
 * kb.keyboard() waits in a buffer that is read without asking the terminal. Help, hangup, resize
 * and function keys are dealt with inside the wait, so the caller may see other codes than those
 * pushed. The expectations in a test build on each other, since a read uses up its key and changes
 * the last key.
 */
#include <gtest/gtest.h>

#include "runtime/base/errors.hh"
#include "runtime/term/keyboard.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {
namespace {

// kb is constructed from term and screen, and members are initialised in the order of declaration,
// so both must stay above it.
struct KeyboardTest : ::testing::Test {
  Screen screen;
  ScriptedTerminal term;
  Keyboard kb{term, screen};
};

TEST_F(KeyboardTest, InkeyAndLastkey) {
  EXPECT_EQ(kb.inkey(), 0);  // nothing waiting
  term.push('a');
  term.push(key::kEnter);
  EXPECT_EQ(kb.inkey(), 'a');
  EXPECT_EQ(kb.inkey(2.0), key::kEnter);
  EXPECT_EQ(kb.lastkey(), 13);
  EXPECT_EQ(kb.inkey(1.0), 0);  // timeout keeps LASTKEY()
  EXPECT_EQ(kb.lastkey(), 13);
  EXPECT_EQ(kb.wait_key(), key::kEsc);  // the script ran out: Esc for ever
  EXPECT_EQ(kb.lastkey(), 27);
}

TEST_F(KeyboardTest, DrawsBeforeEveryRead) {
  term.push('x');
  kb.wait_key();
  EXPECT_EQ(term.draws_, 1);
  kb.keyboard("ab");
  kb.wait_key();  // from the buffer: the terminal is not asked
  EXPECT_EQ(term.draws_, 1);
}

TEST_F(KeyboardTest, APollThatDoesNotWaitDrawsNothing) {
  // A listing polls after every line; only its waits show the screen.
  for (int i = 0; i < 100; ++i) {
    // The screen changes in every round, so the count of 0 below comes from the missing wait and
    // not from an unchanged screen.
    screen.put(24, 0, std::string_view("line"), Attr{});
    EXPECT_EQ(kb.inkey(), 0);
  }
  EXPECT_EQ(term.draws_, 0);
  // Even a wait of 0.01 seconds counts as a wait and draws once, though no key comes.
  EXPECT_EQ(kb.inkey(0.01), 0);
  EXPECT_EQ(term.draws_, 1);
}

TEST_F(KeyboardTest, WaitCharGivesCharacterOrEmpty) {
  term.push(U'é');
  term.push(key::kUp);
  term.push(key::kEnter);
  EXPECT_EQ(kb.wait_char(), "é");
  EXPECT_EQ(kb.wait_char(), "");
  EXPECT_EQ(kb.wait_char(), "");
  // Up and Enter both gave an empty string; only the last key tells them apart.
  EXPECT_EQ(kb.lastkey(), 13);
}

TEST_F(KeyboardTest, KeyboardReplacesWaitingKeys) {
  kb.keyboard("xy");
  kb.keyboard(
      "\x17"
      "Z");
  // The second keyboard() call dropped x and y, so the reads give 23, Z and then nothing.
  EXPECT_EQ(kb.inkey(), 23);
  EXPECT_EQ(kb.inkey(), 'Z');
  EXPECT_EQ(kb.inkey(), 0);
}

TEST_F(KeyboardTest, FunctionKeysTypeTheirStrings) {
  kb.set_function_key(2, "hi");
  kb.set_function_key(10, "\x17");
  term.push(key::fkey(2));
  term.push('!');
  term.push(key::kF10);
  term.push(key::fkey(3));  // nothing assigned: the key itself
  // F2 turns into two reads, h and i, and both come before the pushed '!'.
  EXPECT_EQ(kb.wait_key(), 'h');
  EXPECT_EQ(kb.wait_key(), 'i');
  EXPECT_EQ(kb.wait_key(), '!');
  EXPECT_EQ(kb.wait_key(), 23);
  EXPECT_EQ(kb.lastkey(), 23);
  EXPECT_EQ(kb.wait_key(), key::fkey(3));
}

TEST_F(KeyboardTest, HelpKeyCallsHandlerAndWaitGoesOn) {
  std::vector<std::string> calls;
  kb.set_help_handler([&](const std::string& proc, int line, const std::string& var) {
    // This wait runs inside the handler and takes the second F1, which is why two pushed F1 keys
    // make only one entry in calls.
    calls.push_back(proc + "|" + std::to_string(line) + "|" + var);
    // F1 inside help is an ordinary key there.
    EXPECT_EQ(kb.wait_key(), key::kF1);
  });
  term.push(key::kF1);
  term.push(key::kF1);
  term.push('q');
  {
    ProcScope outer(kb, "MAINMENU");
    ProcScope inner(kb, "SENDMAIL");
    kb.set_readvar("TOLIST");
    EXPECT_EQ(kb.wait_key(), 'q');
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "SENDMAIL|0|TOLIST");
  EXPECT_EQ(kb.current_proc(), "");
}

TEST_F(KeyboardTest, HelpDuringTimedWaitStillTimesOut) {
  int calls = 0;
  kb.set_help_handler([&](const std::string&, int, const std::string&) { ++calls; });
  term.push(key::kF1);
  // The help key is used up by the handler and not returned; the wait goes on, finds the script
  // empty and gives 0.
  EXPECT_EQ(kb.inkey(0.5), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyboardTest, HangupEndsProgramOrCallsHandler) {
  term.push(key::kHangup);
  try {
    kb.wait_key();
    FAIL() << "no end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.status, 1);
  }
  bool called = false;
  kb.on_hangup = [&] { called = true; };
  term.push(key::kHangup);
  EXPECT_EQ(kb.wait_key(), key::kEsc);
  EXPECT_TRUE(called);
}

TEST_F(KeyboardTest, ResizeIsNoKey) {
  term.push(key::kResize);
  term.push('k');
  EXPECT_EQ(kb.wait_key(), 'k');
}

}  // namespace
}  // namespace tavimo
