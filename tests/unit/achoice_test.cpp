#include "runtime/widgets/achoice.hh"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"

namespace tavimo {
namespace {

constexpr int kTop = 2, kLeft = 23, kBottom = 21, kRight = 57;  // 20 rows of 35 columns

struct AChoiceTest : ::testing::Test {
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};

  std::vector<std::string> items(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("entry " + std::to_string(i));
    out.emplace_back();
    return out;
  }
  int choose(const std::vector<std::string>& list, const AChoiceUserFn& fn, int first, int win_row,
             const std::vector<int>& keys) {
    for (int k : keys) term.push(k);
    return achoice(rt, kTop, kLeft, kBottom, kRight, list, fn, first, win_row);
  }
  std::string text(int row, int col, int n) {
    std::u32string out;
    for (int c = col; c < col + n; ++c) out += rt.screen.at(row, c).ch;
    return to_utf8(out);
  }
  // The window row in the enhanced colour, or -1.
  int highlighted_row() {
    int found = -1;
    for (int r = kTop; r <= kBottom; ++r) {
      if (rt.screen.at(r, kLeft).attr == rt.colors.enhanced) {
        EXPECT_EQ(found, -1) << "two highlighted rows";
        found = r - kTop;
      }
    }
    return found;
  }
};

struct StartCase {
  int count, first, win_row;
  int want_elem;  // highlighted element
  int want_row;   // its window row
};

TEST_F(AChoiceTest, FirstEntryAndWindowRow) {
  const StartCase cases[] = {
      {30, 0, 10, 1, 0},     // 0: the first entry, on the top row as far as the list allows
      {30, 15, 10, 15, 10},  // kept on the given row
      {30, 3, 10, 3, 2},    {30, 30, 10, 30, 19},  // the last one cannot stand on row 10
      {30, 99, 10, 30, 19},                        // beyond the end: the last
      {5, 99, 10, 5, 4},    {30, 20, 99, 20, 19},  // a row below the window: the bottom row
  };
  for (const StartCase& c : cases) {
    int elem = -1, pos = -1;
    const AChoiceUserFn fn = [&](int mode, int e, int p) {
      if (mode == 3) {
        elem = e;
        pos = p;
      }
      return rt.kb.lastkey() == key::kEnter ? 1 : 0;
    };
    EXPECT_EQ(choose(items(c.count), fn, c.first, c.win_row, {key::kEnter}), c.want_elem);
    EXPECT_EQ(elem, c.want_elem);
    EXPECT_EQ(pos, c.want_row);
    EXPECT_EQ(highlighted_row(), c.want_row);
    EXPECT_EQ(text(kTop + c.want_row, kLeft, 9),
              "entry " + std::to_string(c.want_elem) + std::string(c.want_elem < 10 ? 2 : 1, ' '))
        << c.count << " " << c.first;
  }
}

TEST_F(AChoiceTest, WithoutUserFunction) {
  const auto list = items(30);
  EXPECT_EQ(choose(list, nullptr, 0, 0, {key::kDown, key::kDown, key::kEnter}), 3);
  EXPECT_EQ(choose(list, nullptr, 0, 0, {key::kEnd, key::kEnter}), 30);
  EXPECT_EQ(choose(list, nullptr, 10, 0, {key::kHome, key::kUp, key::kEnter}), 1);
  EXPECT_EQ(choose(list, nullptr, 0, 0, {key::kPgDn, key::kEnter}), 21);
  EXPECT_EQ(choose(list, nullptr, 30, 0, {key::kPgDn, key::kDown, key::kEnter}), 30);
  EXPECT_EQ(choose(list, nullptr, 5, 0, {key::kDown, key::kEsc}), 0);
  EXPECT_EQ(rt.kb.lastkey(), 27);
}

TEST_F(AChoiceTest, FirstEmptyEntryEndsTheList) {
  const std::vector<std::string> list = {"a", "b", "", "c"};
  EXPECT_EQ(choose(list, nullptr, 9, 0, {key::kEnter}), 2);
  EXPECT_EQ(choose(list, nullptr, 0, 0, {key::kEnd, key::kDown, key::kEnter}), 2);
  EXPECT_EQ(text(kTop + 2, kLeft, 3), "   ");
  EXPECT_EQ(choose({"", "x"}, nullptr, 0, 0, {}), 0);
}

TEST_F(AChoiceTest, EntriesAreCutToTheWindow) {
  rt.screen.put(kTop, kRight + 1, std::string_view("|"), rt.colors.standard);
  const std::string line = "C0745296.NEW     1234  12/20/26  10:11:12";
  choose({line, ""}, nullptr, 0, 0, {key::kEsc});
  EXPECT_EQ(text(kTop, kLeft, 35), line.substr(0, 35));
  EXPECT_EQ(text(kTop, kRight + 1, 1), "|");
}

// The old-mail browser's function: Enter and letters choose, Esc abandons, else go on.
struct Act {
  Runtime& rt;
  std::vector<std::vector<int>> calls;
  int operator()(int mode, int elem, int pos) {
    calls.push_back({mode, elem, pos});
    const int k = rt.kb.lastkey();
    if (k == key::kEnter || (k < 128 && std::isalpha(k))) return 1;
    if (k == key::kEsc) return 0;
    return 2;
  }
};

TEST_F(AChoiceTest, UserFunctionDecides) {
  const auto list = items(30);
  {
    Act act{rt, {}};
    EXPECT_EQ(choose(list, std::ref(act), 0, 10, {key::kDown, key::kDown, 'd'}), 3);
    EXPECT_EQ(rt.kb.lastkey(), 'd');
    // The moves were handled without the function; the letter went to it.
    EXPECT_EQ(act.calls, (std::vector<std::vector<int>>{{3, 3, 2}}));
  }
  {  // Home, End, digits: the function's business, and it carries on
    Act act{rt, {}};
    EXPECT_EQ(choose(list, std::ref(act), 5, 0, {key::kHome, key::kEnd, '7', key::kEnter}), 5);
    EXPECT_EQ(act.calls.size(), 4u);
    for (const auto& c : act.calls) EXPECT_EQ(c[0], 3);
  }
  {  // pushed past either end
    Act act{rt, {}};
    EXPECT_EQ(choose(list, std::ref(act), 0, 0, {key::kUp, key::kPgUp}), 0);  // then Esc
    ASSERT_EQ(act.calls.size(), 3u);
    EXPECT_EQ(act.calls[0][0], 1);
    EXPECT_EQ(act.calls[1][0], 1);
    EXPECT_EQ(act.calls[2][0], 3);
    act.calls.clear();
    EXPECT_EQ(choose(list, std::ref(act), 30, 0, {key::kDown, key::kEnter}), 30);
    EXPECT_EQ(act.calls.front()[0], 2);
  }
  {  // idle after a move: once, when the keys are used up
    Act act{rt, {}};
    EXPECT_EQ(choose(list, std::ref(act), 0, 0, {key::kDown, key::kDown}), 0);
    ASSERT_EQ(act.calls.size(), 2u);
    EXPECT_EQ(act.calls[0], (std::vector<int>{0, 3, 2}));
    EXPECT_EQ(act.calls[1][0], 3);  // the Esc after the script
  }
  {  // no idle call before anything moved: a letter read earlier does not choose
    Act act{rt, {}};
    rt.kb.set_lastkey('y');
    EXPECT_EQ(choose(list, std::ref(act), 4, 0, {}), 0);
    ASSERT_EQ(act.calls.size(), 1u);
    EXPECT_EQ(act.calls[0][0], 3);
  }
}

TEST_F(AChoiceTest, HelpSeesAchoice) {
  std::string proc;
  rt.kb.set_help_handler([&](const std::string& p, int, const std::string&) { proc = p; });
  choose(items(3), nullptr, 0, 0, {key::kF1, key::kEnter});
  EXPECT_EQ(proc, "ACHOICE");
  EXPECT_EQ(rt.kb.current_proc(), "");
}

}  // namespace
}  // namespace tavimo
