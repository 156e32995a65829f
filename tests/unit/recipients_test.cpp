#include "send/recipients.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimo {
namespace {

struct NormCase {
  std::string typed;
  std::string normalised;
  bool single;
};

TEST(NormaliseList, WorkedTable) {
  const std::vector<NormCase> cases = {
      {"BOB", "BOB", true},
      {"BOB,ALICE", "BOB, ALICE", false},
      {"BOB ,  ALICE,,CAROL", "BOB, ALICE, CAROL", false},
      {"A", "A", false},
      {"*", "*", false},
      {"BOB,", "BOB, ", false},
      {",BOB", ", BOB", false},
      // Blanks around the entry never count; the field is padded to 256.
      {"   BOB" + std::string(200, ' '), "BOB", true},
      {"  K  ", "K", false},
      {"BOB K", "BOB, K", false},
      {"*,", "*, ", false},
      {"*, BOB", "*, BOB", false},
      {"BOB   ALICE", "BOB, ALICE", false},
      {",", ", ", false},
  };
  for (const auto& c : cases) {
    RecipientList r = normalise_list(c.typed);
    EXPECT_EQ(r.text, c.normalised) << "typed '" << c.typed << "'";
    EXPECT_EQ(r.single, c.single) << "typed '" << c.typed << "'";
  }
}

struct Record {
  std::string name;    // as stored: 16 characters, blank-padded
  std::string groups;  // 8 characters
};

std::string pad(const std::string& s, size_t w) {
  return s + std::string(w - s.size(), ' ');
}

Record rec(const std::string& name, const std::string& groups) {
  return {pad(name, 16), pad(groups, 8)};
}

// The names a list selects, visiting the records in the order given (name order).
std::vector<std::string> selected(const std::string& typed, const std::vector<Record>& records) {
  RecipientList list = normalise_list(typed);
  std::vector<std::string> out;
  for (const auto& r : records)
    if (selects(list.text, r.name, r.groups)) {
      std::string n = r.name;
      n.erase(n.find_last_not_of(' ') + 1);
      out.push_back(n);
    }
  return out;
}

TEST(RecipientSelection, Cases) {
  const std::vector<Record> table = {
      rec("ALICE", "AB"), rec("ANNE", ""),    rec("BOB", "K"),    rec("BOBBY", "B"),
      rec("CAROL", " A"), rec("DAVE", "A B"), rec("SENDER", "Z"),
  };
  struct Case {
    std::string typed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // A name is a whole element: BOB does not select BOBBY.
      {"BOB ALICE", {"ALICE", "BOB"}},
      {"BOBBY,NOBODY", {"BOBBY"}},
      // A group letter is not a name's first letter: B selects members of B only.
      {"B", {"ALICE", "BOBBY", "DAVE"}},
      {"B,BOB", {"ALICE", "BOB", "BOBBY", "DAVE"}},
      // Blanks among the group letters never match; letters after them still do.
      {"A", {"ALICE", "CAROL", "DAVE"}},
      // One copy per record, named and in a named group.
      {"ALICE A B", {"ALICE", "BOBBY", "CAROL", "DAVE"}},
      // "*" alone is everybody, the sender included; with anything else it is no element.
      {"*", {"ALICE", "ANNE", "BOB", "BOBBY", "CAROL", "DAVE", "SENDER"}},
      {"*,", {}},
      {"*, BOB", {"BOB"}},
      {"* BOB", {"BOB"}},
      // The sender's own group or name selects the sender.
      {"Z", {"SENDER"}},
      {"SENDER,BOB", {"BOB", "SENDER"}},
      // Trailing and leading commas leave the names intact.
      {"BOB,", {"BOB"}},
      {",BOB", {"BOB"}},
      {"NOBODY X", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected(c.typed, table), c.expected) << "list '" << c.typed << "'";
  }
}

TEST(RecipientSelection, BlankGroupsSelectOnlyByNameOrStar) {
  Record anne = rec("ANNE", "");
  for (const char* list : {"A", "A, B", ", ", "ANN"}) {
    EXPECT_FALSE(selects(normalise_list(list).text, anne.name, anne.groups)) << list;
  }
  EXPECT_TRUE(selects("*", anne.name, anne.groups));
  EXPECT_TRUE(selects("ANNE, X", anne.name, anne.groups));
}

TEST(RecipientSelection, FullWidthName) {
  Record r = rec("ABCDEFGHIJKLMNOP", "");
  EXPECT_TRUE(selects(normalise_list("ABCDEFGHIJKLMNOP BOB").text, r.name, r.groups));
  EXPECT_FALSE(selects(normalise_list("ABCDEFGHIJKLMNO BOB").text, r.name, r.groups));
}

}  // namespace
}  // namespace tavimo
