// PACK, REINDEX and the wait for exclusive use of the user table.
#include <gtest/gtest.h>
#include "runtime/table/table_workspace.hh"

#include <cstdint>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

const std::string kScreens = std::string(TAVIMO_FIXTURE_DIR) + "/session_screens";

// Bytes 4 to 7 of the table header hold the count, lowest byte first: 03 00 00 00 gives 3. Deleted
// records count until a PACK removes them, and a file too short for the field gives 0.
uint32_t record_count(const PostOffice& po) {
  std::string dbf = PostOffice::read_file(po.path("MAILDATA.DBF"));
  if (dbf.size() < 8) return 0;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(dbf[4 + i])) << (8 * i);
  return n;
}

// DAVE, CAROL (deleted) and BOB, in that record order.
void write_users(PostOffice& po, bool with_index = true) {
  PoUser carol{"CAROL", ""};
  carol.deleted = true;
  po.write_table({{"DAVE", ""}, carol, {"BOB", ""}}, with_index);
}

// Member order matters: ws is built with stop_gap, and table refers into ws, so each must come
// after the one it uses.
struct Holder {
  StopGapErrors stop_gap;
  TableWorkspace ws{stop_gap};
  Table& table = ws.table;
};

TEST(UserTable, PackRemovesDeletedRecordsAndKeepsTheIndex) {
  PostOffice po;
  write_users(po);
  VTerm t(kScreens, po.options("bob", {"pack"}));
  ASSERT_TRUE(shows(t, "READY BOB,DAVE indexed", 0));
  t.settle();
  // CAROL is missing from the READY names but still takes up a record, so the count starts at 3.
  EXPECT_EQ(record_count(po), 3u);
  t.send("x");
  ASSERT_TRUE(shows(t, "DONE names=BOB,DAVE indexed", 0));
  t.settle();
  // Column 23 centres the 33 characters in an 80-column row: (80 - 33) / 2 = 23, rounded down.
  EXPECT_EQ(t.row(12).substr(23, 33), "Packing database, please wait ...");
  EXPECT_EQ(record_count(po), 2u);
}

TEST(UserTable, ReindexBuildsTheIndexInNameOrder) {
  PostOffice po;
  po.write_table({{"ZED", ""}, {"ANN", ""}, {"MIA", ""}});
  // A stale index from another table holds other names.
  PostOffice other;
  other.write_table({{"OLD", ""}});
  // write_table has already made an index for po, so the copy must be allowed to overwrite it. The
  // records lie in the order ZED, ANN, MIA, so DONE can list ANN,MIA,ZED only from a rebuilt
  // index.
  std::filesystem::copy_file(other.path("MAILUSER.NTX"), po.path("MAILUSER.NTX"),
                             std::filesystem::copy_options::overwrite_existing);
  VTerm t(kScreens, po.options("bob", {"reindex"}));
  ASSERT_TRUE(shows(t, "READY", 0));
  t.settle();
  t.send("x");
  ASSERT_TRUE(shows(t, "DONE names=ANN,MIA,ZED indexed", 0));
  t.settle();
  EXPECT_EQ(t.row(12).substr(22, 36), "Reindexing database, please wait ...");
}

TEST(UserTable, ExclusiveUseWaitsForOtherCopies) {
  for (const char* mode : {"pack", "reindex"}) {
    SCOPED_TRACE(mode);
    PostOffice po;
    write_users(po);
    Holder h;
    // The test process itself plays the other copy. Its shared open blocks exclusive use until the
    // close below.
    ASSERT_TRUE(h.table.use(po.path("MAILDATA"), false));  // another copy, shared
    VTerm t(kScreens, po.options("bob", {mode}));
    ASSERT_TRUE(shows(t, "READY", 0));
    t.settle();
    t.send("x");
    ASSERT_TRUE(shows(t, "Another user is using this database, try again later.", 11));
    t.settle();
    EXPECT_EQ(t.row(11).substr(17, 7), "Another");
    EXPECT_EQ(t.row(13).substr(26, 27), "Press any key to return ...");
    h.table.close();
    // No key is sent after the close, so DONE shows that the program tried again by itself.
    EXPECT_TRUE(shows(t, "DONE names=BOB,DAVE indexed", 0, 8000));
  }
}

TEST(UserTable, AKeyGivesUpAndLeavesTheTableUsable) {
  PostOffice po;
  write_users(po);
  Holder h;
  ASSERT_TRUE(h.table.use(po.path("MAILDATA"), false));
  VTerm t(kScreens, po.options("bob", {"pack"}));
  ASSERT_TRUE(shows(t, "READY", 0));
  t.settle();
  t.send("x");
  ASSERT_TRUE(shows(t, "Press any key to return ...", 13));
  t.settle();
  // The holder still has the table open, so only this key can end the wait. DONE must then come
  // without exclusive use, the names still read through the index.
  t.send("y");
  ASSERT_TRUE(shows(t, "DONE names=BOB,DAVE indexed", 0));
  t.settle();
  EXPECT_EQ(record_count(po), 3u);  // nothing packed
}

}  // namespace
}  // namespace tavimo::test
