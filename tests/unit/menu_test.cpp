/*
 * Drives menu_to with queued keys and checks the item number it returns, the keys it uses up and
 * what it leaves on the in-memory screen. Item numbers start at 1, and 0 means that nothing was
 * chosen. With items to show, the call runs until a key ends the menu, so a test has to queue its
 * keys beforehand.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.hh"
#include "runtime/widgets/menu.hh"

namespace tavimo {
namespace {

// The titles are all 17 characters wide and begin with different characters, so one typed
// character picks out one item.
std::vector<MenuItem> main_like_items() {
  return {
      {10, 32, "(Choose one)     ", "Use the arrow keys and Enter, or type the first letter."},
      {11, 32, "R)ead new mail   ", "Read the mail that is waiting."},
      {12, 32, "S)end a message  ", "Press the `Enter' key to send a message to another user."},
      {13, 32, "Q)uit            ", "Leave the program."},
  };
}

struct MenuTest : ::testing::Test {
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  void SetUp() override {
    // The attribute checks tell the highlighted item from the rest by color, so standard and
    // enhanced must differ here.
    rt.colors.set("g/n,g/r,n,n,g/b");
    rt.set.message_row = 24;
    rt.set.message_center = true;
  }
};

struct MenuCase {
  const char* what;
  bool wrap;
  int start;
  std::vector<int> keys;
  int want;
};

TEST_F(MenuTest, KeysChooseItems) {
  const MenuCase cases[] = {
      {"Enter on the start item", true, 0, {key::kEnter}, 1},
      {"start given", true, 3, {key::kEnter}, 3},
      {"start out of range is 1", true, 9, {key::kEnter}, 1},
      {"Up wraps to the last", true, 0, {key::kUp, key::kEnter}, 4},
      {"Down wraps to the first", true, 4, {key::kDown, key::kEnter}, 1},
      {"Left and Right move", true, 2, {key::kRight, key::kRight, key::kLeft, key::kEnter}, 3},
      {"no wrap stops at the first", false, 0, {key::kUp, key::kEnter}, 1},
      {"no wrap stops at the last", false, 4, {key::kDown, key::kEnter}, 4},
      {"Home and End", true, 2, {key::kEnd, key::kEnter}, 4},
      {"Home", true, 3, {key::kHome, key::kEnter}, 1},
      {"first letter, lower case", true, 0, {'q'}, 4},
      {"first letter, capital", true, 0, {'S'}, 3},
      {"parenthesis chooses the title", true, 3, {'('}, 1},
      {"a letter of no item is ignored", true, 0, {'z', key::kDown, key::kEnter}, 2},
      {"page keys are ignored", true, 2, {key::kPgDn, key::kPgUp, key::kEnter}, 2},
      {"Esc gives 0", true, 3, {key::kDown, key::kEsc}, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own terminal and runtime, so a key left over from one cannot reach the
    // next. The fixture's SetUp does not apply to r.
    ScriptedTerminal t(c.keys);
    Runtime r{Env::posix(), t};
    r.set.wrap = c.wrap;
    EXPECT_EQ(menu_to(r, main_like_items(), c.start), c.want) << c.what;
    EXPECT_EQ(t.pending(), 0u) << c.what;
  }
}

// Up wraps from item 1 to 4, then three Downs lead through 1 and 2 to 3. Items 2 and 4 have been
// highlighted on the way and must be back in the standard color.
TEST_F(MenuTest, HighlightAndMessageCentredOnRow24) {
  rt.set.wrap = true;
  rt.screen.put(24, 0, std::string(80, 'x'), rt.colors.standard);
  term.push(key::kUp);
  term.push(key::kDown);
  term.push(key::kDown);
  term.push(key::kDown);
  term.push(key::kEsc);
  auto items = main_like_items();
  EXPECT_EQ(menu_to(rt, items), 0);
  // The last shown item is S)end: its message centred, the row cleared around it.
  const std::string msg = items[2].message;
  // The message has 56 characters, so col is (80 - 56) / 2 = 12, and 12 blanks follow it.
  int col = (80 - static_cast<int>(msg.size())) / 2;
  EXPECT_EQ(rt.screen.row_text(24),
            std::string(col, ' ') + msg + std::string(80 - col - msg.size(), ' '));
  EXPECT_EQ(rt.screen.at(12, 32).attr, rt.colors.enhanced);
  EXPECT_EQ(rt.screen.at(11, 32).attr, rt.colors.standard);
  EXPECT_EQ(rt.screen.at(13, 40).attr, rt.colors.standard);
  EXPECT_EQ(rt.screen.row_text(12).substr(32, 17), "S)end a message  ");
  EXPECT_EQ(rt.screen.row(), 12);
  EXPECT_EQ(rt.screen.col(), 32);
}

TEST_F(MenuTest, MessageAtColumnZeroWhenNotCentred) {
  rt.set.message_center = false;
  term.push(key::kEnter);
  EXPECT_EQ(menu_to(rt, main_like_items()), 1);
  EXPECT_EQ(rt.screen.row_text(24).substr(0, 8), "Use the ");
}

TEST_F(MenuTest, NoItemsIsZero) {
  EXPECT_EQ(menu_to(rt, {}), 0);
}

// F1 must call the handler and leave the menu running, so that the r typed next still chooses item
// 2.
TEST_F(MenuTest, HelpKeyInMenuReachesHandler) {
  std::string seen;
  rt.kb.set_help_handler(
      [&](const std::string& p, int, const std::string& v) { seen = p + "/" + v; });
  ProcScope scope(rt.kb, "TAVIMO");
  term.push(key::kF1);
  term.push('r');
  EXPECT_EQ(menu_to(rt, main_like_items()), 2);
  EXPECT_EQ(seen, "TAVIMO/");
}

}  // namespace
}  // namespace tavimo
