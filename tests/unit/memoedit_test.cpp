#include "runtime/memoedit.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/keys.hh"
#include "runtime/runtime.hh"
#include "runtime/text_lines.hh"

namespace tavimo {
namespace {

// ---- HARDCR, MLCOUNT, MEMOLINE ----

struct HardcrCase {
  std::string in, out;
};

TEST(HardcrTest, SoftBreaksBecomeCrLfAndTextStays) {
  const HardcrCase cases[] = {
      {"", ""},
      {"ab \x8d\ncd", "ab \r\ncd"},
      {"a\r\nb\nc", "a\r\nb\nc"},                          // hard ends as they were
      {"\xC4\x8D\n", "\xC4\x8D\n"},                        // the 8D of č, then LF: text
      {"\xC4\x8D\x8D\n\xC4\x8D", "\xC4\x8D\r\n\xC4\x8D"},  // č, then a real soft break
      {"x\x8dy\x8d", "x\x8dy\x8d"},                        // 141 without LF is text
      {"\xE2\x82\x8D\n", "\xE2\x82\x8D\n"},                // three-byte character ending in 8D
      {"\xC4\x8D\n\x8d\n", "\xC4\x8D\n\r\n"},
  };
  for (const HardcrCase& c : cases) EXPECT_EQ(hardcr(c.in), c.out) << c.in;
}

struct WrapCase {
  std::string text;
  int width;
  std::vector<std::string> lines;  // without the padding
};

TEST(MemoLineTest, WordWrapTable) {
  const WrapCase cases[] = {
      {"", 79, {}},
      {"abc", 79, {"abc"}},
      {"aaaa bbbb cccc", 9, {"aaaa bbbb", "cccc"}},
      {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
      {"aaaa bbbb cccc", 8, {"aaaa", "bbbb", "cccc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // a long word is cut
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},
      {"a\r\n\r\nb", 79, {"a", "", "b"}},
      {"a\r\n", 79, {"a"}},
      {"a\nb", 79, {"a", "b"}},
      {"hello \x8d\nworld", 79, {"hello world"}},  // soft breaks are wrapped afresh
      {"\xC4\x8D\xC4\x8D\xC4\x8D", 2, {"\xC4\x8D\xC4\x8D", "\xC4\x8D"}},
      {"was sent to 2 user(s): ", 79, {"was sent to 2 user(s): "}},
      {"  indented text", 8, {"  ", "indented", "text"}},
  };
  for (const WrapCase& c : cases) {
    ASSERT_EQ(mlcount(c.text, c.width), static_cast<int>(c.lines.size())) << c.text;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const std::string got = memoline(c.text, c.width, static_cast<int>(i) + 1);
      const size_t chars = memo::utf8_decode(got).size();
      EXPECT_EQ(chars, static_cast<size_t>(c.width)) << c.text << " line " << i + 1;
      EXPECT_EQ(got.substr(0, c.lines[i].size()), c.lines[i]) << c.text << " line " << i + 1;
      EXPECT_EQ(got.find_first_not_of(' ', c.lines[i].size()), std::string::npos);
    }
    EXPECT_EQ(memoline(c.text, c.width, static_cast<int>(c.lines.size()) + 1), "");
  }
}

TEST(MemoLineTest, DeliveryReport) {
  std::string names;
  for (int i = 0; i < 20; ++i) names += (i ? ", USER" : "USER") + std::to_string(i);
  names += ".";
  const std::string text =
      "Your mail addressed:\r\n\r\nA, B\r\n\r\nwas sent to 20 user(s): \r\n\r\n" + names;
  const int n = mlcount(text, 79);
  std::string joined;
  for (int i = 7; i <= n; ++i) {
    std::string line = memoline(text, 79, i);
    ASSERT_EQ(line.size(), 79u);
    line.erase(line.find_last_not_of(' ') + 1);
    joined += (i > 7 ? " " : "") + line;
  }
  EXPECT_GT(n, 7);
  EXPECT_EQ(joined, names);
  EXPECT_EQ(memoline(text, 79, 1).substr(0, 21), "Your mail addressed: ");
}

}  // namespace
}  // namespace tavimo
