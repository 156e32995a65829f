/*
 * Runs the table browser on a real table in a temporary directory and reads the outcome from the
 * screen model. A test first writes, opens and indexes the table, then queues keys and starts the
 * browser, which takes them from the scripted terminal. Each key list therefore ends with Enter or
 * Esc, the keys that leave the browser. The table stays open between runs, but each run starts
 * again at the first record and column.
 */
#include "runtime/widgets/dbedit.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"
#include "table_test_support.hh"

namespace tavimo {
namespace {

using testing::pad;
using testing::table_bytes;
using testing::TempDir;
using testing::write_file;

// Members are destroyed in reverse order, so rt, which has the table open, goes before the
// directory that holds its files.
struct DbeditTest : ::testing::Test {
  TempDir dir;
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};

  // A user table with these records (name, full name), indexed by name.
  void open(const std::vector<std::vector<std::string>>& recs,
            const std::vector<bool>& deleted = {}) {
    // Deletion flags go by position in recs: {false, true} marks only the second record, and
    // records beyond the list stay undeleted.
    std::vector<std::vector<std::string>> full;
    for (const auto& r : recs)
      full.push_back({r[0], "/mail/" + r[0], "", r.size() > 1 ? r[1] : ""});
    write_file(dir / "MAILDATA.DBF", table_bytes(user_table_fields(), full, deleted));
    ASSERT_TRUE(rt.table.use(dir / "MAILDATA", false));
    ASSERT_TRUE(rt.table.index_on("NAME", dir / "MAILUSER"));
  }
  void browse(const std::vector<int>& keys) {
    for (int k : keys) term.push(k);
    dbedit(rt);
  }
  std::string text(int row, int col, int n) {
    std::u32string out;
    // n counts screen cells, not bytes: a line-drawing character is one cell but three bytes in
    // the returned UTF-8.
    for (int c = col; c < col + n; ++c) out += rt.screen.at(row, c).ch;
    return to_utf8(out);
  }
};

TEST_F(DbeditTest, RecordsInNameOrderWithoutDeletedOnes) {
  open({{"ZED", "Zed Zebra"}, {"CAROL"}, {"BOB", "Bob Jones"}, {"AL"}}, {false, true});
  browse({key::kEnter});
  EXPECT_EQ(rt.kb.lastkey(), 13);
  // The name field takes 16 cells and the separator three, so the next column starts at cell 19.
  EXPECT_EQ(text(0, 0, 19), pad("NAME", 16) + " │ ");
  EXPECT_EQ(text(1, 0, 17), "═════════════════");
  EXPECT_EQ(text(2, 0, 16), pad("AL", 16));
  EXPECT_EQ(text(3, 0, 16), pad("BOB", 16));
  EXPECT_EQ(text(4, 0, 16), pad("ZED", 16));
  EXPECT_EQ(text(5, 0, 16), pad("", 16));
  EXPECT_EQ(text(3, 19, 8), "/mail/BO");
  // The first cell of the first record is the highlighted one.
  EXPECT_EQ(rt.screen.at(2, 0).attr, rt.colors.enhanced);
  EXPECT_EQ(rt.screen.at(3, 0).attr, rt.colors.standard);
}

TEST_F(DbeditTest, ScrollsRecordsAndColumns) {
  std::vector<std::vector<std::string>> recs;
  for (int i = 0; i < 60; ++i)
    recs.push_back({"USER" + std::to_string(100 + i), "Full " + std::to_string(i)});
  open(recs);

  // Records fill rows 2 to 24, 23 at a time, so the last of the 60 lands on the bottom row.
  browse({key::kEnd, key::kEsc});
  EXPECT_EQ(rt.kb.lastkey(), 27);
  EXPECT_EQ(text(24, 0, 7), "USER159");
  EXPECT_EQ(rt.screen.at(24, 0).attr, rt.colors.enhanced);

  // Three pages are 69 records, more than the table has, so this also covers paging past the end.
  browse({key::kPgDn, key::kPgDn, key::kPgDn, key::kHome, key::kEsc});
  EXPECT_EQ(text(2, 0, 7), "USER100");

  // Down moves to USER101 on row 3, and a page of 23 records then brings USER124 to that row.
  browse({key::kDown, key::kPgDn, key::kEsc});
  EXPECT_EQ(rt.screen.at(2 + 1, 0).attr, rt.colors.enhanced);  // the same screen row
  EXPECT_EQ(text(3, 0, 7), "USER124");

  // FULLNAME lies past the 80 columns: Right moves to it and the columns scroll.
  browse({key::kRight, key::kRight, key::kRight, key::kEsc});
  EXPECT_EQ(text(0, 0, 8), "FULLNAME");
  EXPECT_EQ(text(2, 0, 6), "Full 0");
  EXPECT_EQ(rt.screen.at(2, 0).attr, rt.colors.enhanced);
  // One step back from the far right does not scroll all the way to the first column.
  browse({key::kRight, key::kRight, key::kRight, key::kRight, key::kRight, key::kLeft, key::kEsc});
  EXPECT_NE(text(0, 0, 4), "NAME");
}

TEST_F(DbeditTest, EmptyTableAndHelpContext) {
  open({{"GONE"}}, {true});
  std::string proc;
  // F1 passes the handler the name of the running procedure. It must read DBEDIT during the browse
  // and be empty again after it.
  rt.kb.set_help_handler([&](const std::string& p, int, const std::string&) { proc = p; });
  browse({key::kDown, key::kPgDn, key::kF1, key::kEnter});
  EXPECT_EQ(proc, "DBEDIT");
  EXPECT_EQ(text(2, 0, 16), pad("", 16));
  EXPECT_EQ(rt.kb.current_proc(), "");
}

}  // namespace
}  // namespace tavimo
