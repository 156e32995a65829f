// Damaged tables and indexes: each gives its clear error, is never read past its end, and
// nothing crashes afterwards; the checker lists the damage and a rebuild repairs an index.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "runtime/table/ntx.hh"
#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

using Bytes = std::string;

// Writes the low byte first, so 1024 becomes 00 04 00 00. It overwrites in place without a bounds
// check, so b must already reach at + 4.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
uint32_t get32(const Bytes& b, size_t at) {
  return dbf::get_u32(reinterpret_cast<const unsigned char*>(b.data() + at));
}
uint16_t get16(const Bytes& b, size_t at) {
  return dbf::get_u16(reinterpret_cast<const unsigned char*>(b.data() + at));
}
// Offset of item `i` of the page at `page`.
size_t item(const Bytes& b, uint32_t page, int i) {
  // A page begins with a two-byte item count, followed by two-byte offsets counted from the start
  // of the page. For page 1024 and item 0 the offset is read at 1026. The item found there holds
  // the child page in 4 bytes, the record number in 4 bytes and then the key.
  return page + get16(b, page + 2 + 2 * i);
}

// One way to damage the files and the report expected from it. damage edits both images in memory
// before they are written back. entry names the error hook that must be called, and an empty entry
// with an empty description means that no error may be reported.
struct Case {
  const char* name;
  std::function<void(Bytes& dbf, Bytes& ntx)> damage;
  const char* entry;
  const char* description;  // for an open error, the command
};

// Found by googletest through its name, so a failure prints the case's name and not the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> users(int n) {
  std::vector<std::string> v;
  // For 200 users the step of 7 shares no factor with the count, so USER1000 to USER1199 each
  // appear once but out of order: 1000, 1007, 1014 and so on. The index order therefore differs
  // from the record order.
  for (int i = 0; i < n; ++i) v.push_back("USER" + std::to_string(1000 + i * 7 % n));
  return v;
}

class DamageTest : public ::testing::TestWithParam<Case>, public TableEnv {};

TEST_P(DamageTest, IsReportedClearly) {
  const Case& c = GetParam();
  make_users(users(200));
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  table.close();
  // Read only after close(), when both files are complete and no longer in use by the table.
  Bytes d = read_file(path("MAILDATA.DBF")), x = read_file(path("MAILUSER.NTX"));
  c.damage(d, x);
  write_file(path("MAILDATA.DBF"), d);
  write_file(path("MAILUSER.NTX"), x);

  // Opening, a full scan in index order and a seek run under one recorder, so damage deep in a
  // page is met as well as damage in a header. The scan has to end by itself even when the pages
  // form a loop.
  Reported r = reported([&] {
    if (!table.use(table_name(), false)) return;
    table.set_index(dir / "MAILUSER");
    for (table.go_top(); !table.eof(); table.skip()) {
    }
    table.seek("USER1100");
  });
  EXPECT_EQ(r.entry, c.entry);
  std::string want = c.description;
  // An open error is described by the command and the file, so "USE" grows to the command, a blank
  // and the table's name with .DBF.
  if (r.entry == "open_error") want += " " + table_name() + ".DBF";
  EXPECT_EQ(r.description, want);
  // Whatever is left open stays safe to use.
  for (int i = 0; i < 3; ++i) {
    // Each call may raise its error again, so it runs inside reported() and the result is dropped.
    // What counts is that three rounds of moves and seeks on a half-opened or damaged table come
    // back.
    reported([&] { table.go_top(); });
    reported([&] { table.skip(1); });
    reported([&] { table.seek("USER"); });
    reported([&] { table.go_bottom(); });
  }
  table.close();
  // Holds for every case, also for the one that reports no error while scanning: the checker must
  // still find something.
  EXPECT_FALSE(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")).empty());

  // A damaged index is rebuilt by indexing anew.
  if (std::string(c.description) == "index file corrupted") {
    // The cases with this description change only the index, so the table is intact and indexing
    // anew must leave the checker with nothing to list.
    ASSERT_TRUE(table.use(table_name(), true));
    ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
    table.close();
    EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")),
              std::vector<std::string>{});
  }
}

const uint32_t kRoot = 4;  // offset of the root page offset in the index header

// In the table header, offset 4 holds the record count, 8 the header length and 10 the record
// length. In the index header, 12 holds the item size, 14 the key size, 18 the maximum item count
// and 22 the key expression. Cases that change the key size also set the item size to key plus 8,
// as in 10 and 18, so the fields agree with each other and only the key size itself can give the
// damage away.
INSTANTIATE_TEST_SUITE_P(
    Files, DamageTest,
    ::testing::Values(
        Case{"EmptyTableFile", [](Bytes& d, Bytes&) { d.clear(); }, "open_error", "USE"},
        Case{"TableShorterThanItsHeader", [](Bytes& d, Bytes&) { d.resize(20); }, "open_error",
             "USE"},
        Case{"GarbageTable", [](Bytes& d, Bytes&) { d = Bytes(3000, 'x'); }, "open_error", "USE"},
        Case{"HeaderLengthPastTheEnd", [](Bytes& d, Bytes&) { put16(d, 8, 65535), d.resize(2000); },
             "open_error", "USE"},
        Case{"NoFieldTerminator", [](Bytes& d, Bytes&) { put16(d, 8, 32 * 3 + 5); }, "open_error",
             "USE"},
        Case{"HugeRecordCount", [](Bytes& d, Bytes&) { put32(d, 4, 0xFFFFFFFF); }, "db_error",
             "table file corrupted"},
        Case{"RecordLengthNotTheFields", [](Bytes& d, Bytes&) { put16(d, 10, 100); }, "db_error",
             "table file corrupted"},
        Case{"TableTruncatedInARecord", [](Bytes& d, Bytes&) { d.resize(d.size() / 2); },
             "db_error", "table file corrupted"},
        Case{"IndexShorterThanItsHeader", [](Bytes&, Bytes& x) { x.resize(500); }, "db_error",
             "index file corrupted"},
        Case{"IndexGarbage", [](Bytes&, Bytes& x) { x = Bytes(4096, '\x7f'); }, "db_error",
             "index file corrupted"},
        Case{"IndexBadSignature", [](Bytes&, Bytes& x) { put16(x, 0, 77); }, "db_error",
             "index file corrupted"},
        Case{"KeySizeLargerThanAPage",
             [](Bytes&, Bytes& x) { put16(x, 14, 2000), put16(x, 12, 2008); }, "db_error",
             "index file corrupted"},
        Case{"KeySizeNotTheKeyExpression",
             [](Bytes&, Bytes& x) { put16(x, 14, 10), put16(x, 12, 18), put16(x, 18, 40); },
             "db_error", "index file corrupted"},
        Case{"KeyExpressionNamesNoField",
             [](Bytes&, Bytes& x) { std::memcpy(x.data() + 22, "nosuch", 7); }, "db_error",
             "index file corrupted"},
        Case{"RootPastTheEnd", [](Bytes&, Bytes& x) { put32(x, kRoot, 1024 * 900); }, "db_error",
             "index file corrupted"},
        Case{"IndexTruncatedBeforeTheRoot", [](Bytes&, Bytes& x) { x.resize(x.size() - 1024); },
             "db_error", "index file corrupted"},
        Case{"ChildPagePastTheEnd",
             [](Bytes&, Bytes& x) { put32(x, item(x, get32(x, kRoot), 0), 1024 * 5000); },
             "db_error", "index file corrupted"},
        Case{"ChildPageNotOnAPageBoundary",
             [](Bytes&, Bytes& x) { put32(x, item(x, get32(x, kRoot), 0), 1500); }, "db_error",
             "index file corrupted"},
        Case{"PagesFormALoop",
             [](Bytes&, Bytes& x) {
               // The root's first child becomes the root itself, so going down to the first key
               // never reaches a leaf unless the loop is noticed.
               uint32_t root = get32(x, kRoot);
               put32(x, item(x, root, 0), root);
             },
             "db_error", "index file corrupted"},
        Case{"ItemCountAboveTheMaximum", [](Bytes&, Bytes& x) { put16(x, get32(x, kRoot), 500); },
             "db_error", "index file corrupted"},
        Case{"ItemOffsetOutsideThePage",
             [](Bytes&, Bytes& x) { put16(x, get32(x, kRoot) + 2, 1020); }, "db_error",
             "index file corrupted"},
        Case{"KeysOutOfOrderInAPage",
             [](Bytes&, Bytes& x) {
               // Takes items 0 and 5 of the page right after the header. Adding 8 skips the child
               // page and record number to reach the 16-byte key.
               size_t a = item(x, 1024, 0) + 8, b = item(x, 1024, 5) + 8;
               // Saved first, because the next line overwrites it. Only the keys trade places, so
               // each item keeps its record number.
               std::string ka = x.substr(a, 16);
               x.replace(a, 16, x.substr(b, 16));
               x.replace(b, 16, ka);
             },
             "db_error", "index file corrupted"},
        Case{"RecordsRenamedBehindTheIndexStillEndTheScan",
             [](Bytes& d, Bytes&) {
               // Skips the 32-byte header, seven field descriptors of 32 bytes, the terminator and
               // the first record's deletion flag, which gives 258. Records are 197 bytes long, so
               // the second name starts at 455.
               const size_t name1 = 32 + 7 * 32 + 1 + 1, name2 = name1 + 197;
               std::string n1 = d.substr(name1, 16);
               d.replace(name1, 16, d.substr(name2, 16));
               d.replace(name2, 16, n1);
             },
             "", ""},
        Case{"RecordNumberPastTheTable",
             [](Bytes&, Bytes& x) { put32(x, item(x, 1024, 0) + 4, 99999); }, "db_error",
             "index file corrupted"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DamageCheck, ListsKeysThatDoNotMatchTheirRecords) {
  TableEnv t;
  t.make_users({"ALAN", "BOB", "CAROL"});
  ASSERT_TRUE(t.table.use(t.table_name(), false));
  ASSERT_TRUE(t.table.index_on("name", t.dir / "MAILUSER"));
  t.table.close();
  // Another tool renames BOB without telling the index, and the index loses CAROL's key.
  Bytes d = read_file(t.path("MAILDATA.DBF"));
  // The replacement has the same length, so nothing after it in the file moves.
  size_t bob = d.find("BOB ");
  d.replace(bob, 4, "ZED ");
  write_file(t.path("MAILDATA.DBF"), d);
  Bytes x = read_file(t.path("MAILUSER.NTX"));
  // Lowers the item count of the page at 1024 from 3 to 2. CAROL's bytes stay in the page but are
  // no longer counted.
  put16(x, 1024, 2);  // the leaf root keeps ALAN and BOB only
  write_file(t.path("MAILUSER.NTX"), x);
  auto problems = check_table(t.files, t.path("MAILDATA.DBF"), t.path("MAILUSER.NTX"));
  // Exactly two problems, in this order: the key BOB no longer fits record 2, which now reads ZED,
  // and record 3 has no key.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("of record 2 does not match"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("record 3 is missing"), std::string::npos) << problems[1];
}

}  // namespace
}  // namespace tavimo::testing
