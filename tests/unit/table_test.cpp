// The table facility on real files: opening, the index order, searching, fields, changes,
// locks and packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

using Names = std::vector<std::string>;

// The tests write real table and index files into a directory of their own, drive a Table over
// them, and compare its answers with hand-written lists, an in-memory model or the bytes on disk.
// Most start with open_users, which writes the records, opens the table shared and builds the name
// index; names() then walks that order, and check_table judges the files apart from the open
// table. A change follows a fixed order: move to a record, lock it, then put or delete. The
// settings are shared with the open table, so altering them takes effect at once. Tests of a
// second user or of a failing disk put another Table over the same files.
class TableTest : public ::testing::Test, public TableEnv {
 protected:
  // Record numbers follow the order of `names`, starting at 1, and deleted[i] belongs to names[i].
  // A failed ASSERT in here ends only this helper, not the test that called it. On return the
  // table stands on a record if it has one, so a test may lock without searching first.
  void open_users(const Names& names, const std::vector<bool>& deleted = {}) {
    make_users(names, deleted);
    ASSERT_TRUE(table.use(table_name(), false));
    ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  }
};

TEST_F(TableTest, OpensByNameWithoutRegardToCaseAndAddsTheExtension) {
  std::vector<std::vector<std::string>> recs{{"BOB"}};
  // The file is written in lower case and asked for in upper case without an extension, so both
  // the case and the ".DBF" have to be worked out by use().
  write_file(path("maildata.dbf"), table_bytes(user_table_fields(), recs));
  ASSERT_TRUE(table.use(table_name("MAILDATA"), false));
  EXPECT_TRUE(table.is_open());
  EXPECT_FALSE(table.exclusive());
  EXPECT_FALSE(table.read_only());
  // The name stays as the caller spelled it, not as the directory has it.
  EXPECT_EQ(table.name(), table_name("MAILDATA"));
  EXPECT_EQ(table.reccount(), 1u);
  EXPECT_EQ(table.get("name"), pad("BOB", 16));
  EXPECT_EQ(std::string(indexext()), ".NTX");
}

TEST_F(TableTest, MissingTableIsAnOpenErrorOfUse) {
  Reported r = reported([&] { table.use(table_name("NOSUCH"), false); });
  EXPECT_EQ(r.entry, "open_error");
  EXPECT_EQ(r.description, "USE " + table_name("NOSUCH") + ".DBF");
  EXPECT_FALSE(table.is_open());
  // neterr is kept for opens refused because of another user; a missing file goes to the error
  // handler instead.
  EXPECT_FALSE(table.neterr());
}

TEST_F(TableTest, IndexOrderIsCharacterCodeOrderOfExactlyTheNames) {
  // Expected order: A1, AL, Al, BOB, BOBBY, ZED, _X, bob, ~ and last the name starting with byte
  // 0xC3. Upper case comes before "_", and that before lower case, so any folding of case would
  // show.
  Names names{"ZED", "bob", "BOBBY", "AL", "BOB", "_X", "A1", "Al", "\xc3\x89MILE", "~"};
  open_users(names);
  Names sorted = names;
  // Names are compared padded to the key width, as the index stores them: BOB precedes BOBBY
  // because a blank is lower than "B".
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return pad(a, 16) < pad(b, 16); });
  // The local `names` hides the fixture's method, hence `this->`.
  EXPECT_EQ(this->names(), sorted);
  EXPECT_EQ(this->names().back(), "\xc3\x89MILE");  // bytes compare unsigned
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
}

TEST_F(TableTest, SearchKeys) {
  open_users({"BOBBY", "BOB", "CAROL", "ABCDEFGHIJKLMNOP", "DAVE"});
  // A key is compared over its own length only, once cut to the 16 characters of the field. So
  // "BOBB" finds BOBBY, while "BOB " cannot, its fourth character being a blank.
  struct Case {
    std::string key;
    bool found;
    std::string at;  // trimmed NAME after the search, "" at the end
  } cases[] = {
      {"BOB ", true, "BOB"},          // the blank makes the prefix exact
      {"BOBB", true, "BOBBY"},        // a shorter key finds the first key beginning so
      {"BO", true, "BOB"},            // BOB sorts before BOBBY
      {pad("BOB", 16), true, "BOB"},  // the whole 16-character entry
      {"ABCDEFGHIJKLMNOP ", true, "ABCDEFGHIJKLMNOP"},  // the 17th character is cut off
      {"BOBX", false, ""},                              // not soft: a miss stops at the end
      {"", true, "ABCDEFGHIJKLMNOP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    EXPECT_EQ(table.seek(c.key), c.found);
    EXPECT_EQ(table.found(), c.found);
    std::string at = table.get("NAME");
    // On an empty string find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase is
    // harmless at the end of the table.
    at.erase(at.find_last_not_of(' ') + 1);
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(table.eof(), c.at.empty());
  }
}

TEST_F(TableTest, SoftSeekStopsAtTheNextHigherKeyOrTheEnd) {
  // With softseek a miss still returns false; only the resting place differs. BOB is absent, so
  // the table stops at CAROL, while nothing follows ZORRO and it goes to the end.
  settings.softseek = true;
  open_users({"ALAN", "CAROL", "EVE"});
  EXPECT_FALSE(table.seek("BOB"));
  EXPECT_EQ(table.get("NAME"), pad("CAROL", 16));
  EXPECT_FALSE(table.seek("ZORRO"));
  EXPECT_TRUE(table.eof());
  EXPECT_EQ(table.get("NAME"), "");
}

TEST_F(TableTest, TopClearsTheFoundFlag) {
  open_users({"BOB"});
  EXPECT_TRUE(table.seek("BOB"));
  // The table has a single record, so the move lands where it already stood: the flag is cleared
  // by the move itself, not by a change of record.
  table.go_top();
  EXPECT_FALSE(table.found());
}

TEST_F(TableTest, NothingIsFoundWithoutTableOrIndex) {
  // Two separate states are tried: no table open at all, then a table open without an index.
  EXPECT_FALSE(table.seek("BOB"));
  make_users({"BOB"});
  ASSERT_TRUE(table.use(table_name(), false));
  EXPECT_FALSE(table.has_index());
  EXPECT_FALSE(table.seek("BOB"));
  EXPECT_FALSE(table.found());
}

TEST_F(TableTest, DeletedRecordsAreHiddenFromMovesAndSearchesThenGoneAfterPack) {
  settings.deleted_hidden = true;
  open_users({"ALAN", "BOB", "CAROL", "BOB"}, {false, true, false, false});
  EXPECT_EQ(names(), (Names{"ALAN", "BOB", "CAROL"}));
  ASSERT_TRUE(table.seek("BOB "));
  EXPECT_EQ(table.recno(), 4u);  // the deleted BOB (record 2) is skipped
  ASSERT_TRUE(table.seek("CAROL"));
  ASSERT_TRUE(table.lock());
  table.delete_record();
  // The deleted record stays current until the next move, even though deleted records are hidden.
  EXPECT_TRUE(table.deleted());
  EXPECT_FALSE(table.seek("CAROL"));
  EXPECT_EQ(names(), (Names{"ALAN", "BOB"}));
  // Deleting leaves the key in the index; once the setting is off, the walk shows both BOBs and
  // CAROL again.
  settings.deleted_hidden = false;
  EXPECT_EQ(names(), (Names{"ALAN", "BOB", "BOB", "CAROL"}));

  // Pack needs an exclusive open, so the table is opened anew and its index attached again.
  ASSERT_TRUE(table.use(table_name(), true));
  ASSERT_TRUE(table.set_index(dir / "MAILUSER"));
  table.pack();
  // Records 1 and 4 are kept; 2 was deleted from the start and 3 was deleted above.
  EXPECT_EQ(table.reccount(), 2u);
  EXPECT_EQ(names(), (Names{"ALAN", "BOB"}));
  // The checker waits for the end of the exclusive use.
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")).size(), 1u);
  table.close();
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
  // The file itself is cut to the kept records and ends with 0x1A.
  std::string bytes = read_file(path("MAILDATA.DBF"));
  dbf::Header h;
  std::string why;
  ASSERT_EQ(dbf::parse_header(bytes, bytes.size(), &h, &why), dbf::Verdict::kOk) << why;
  // The user fields add up to 196 bytes and the deletion flag makes 197, so two records and the
  // end mark take 395 bytes after the header.
  EXPECT_EQ(bytes.size(), h.header_len + 2 * h.record_len + 1);
  EXPECT_EQ(bytes.back(), '\x1a');
}

TEST_F(TableTest, PackNeedsAnExclusiveOpen) {
  open_users({"BOB"});
  EXPECT_EQ(reported([&] { table.pack(); }).description, "exclusive required");
  EXPECT_EQ(table.reccount(), 1u);
}

TEST_F(TableTest, ChangesNeedTheRecordLock) {
  open_users({"BOB", "CAROL"});
  ASSERT_TRUE(table.seek("BOB"));
  // The unary plus turns each lambda into a plain function pointer; two lambdas have different
  // types, and the list needs one common type.
  for (auto change :
       {+[](Table& t) { t.put("NAME", "X"); }, +[](Table& t) { t.delete_record(); }}) {
    Reported r = reported([&] { change(table); });
    EXPECT_EQ(r.entry, "db_error");
    EXPECT_EQ(r.description, "lock required");
  }
  // Both refusals must come before anything is altered, in the record as well as in its deletion
  // flag.
  EXPECT_EQ(table.get("NAME"), pad("BOB", 16));
  EXPECT_FALSE(table.deleted());
  ASSERT_TRUE(table.lock());
  EXPECT_TRUE(table.lock());  // again: still ours
  table.put("FULLNAME", "Bob Smith");
  table.unlock();
  EXPECT_EQ(reported([&] { table.put("FULLNAME", "x"); }).description, "lock required");
  ASSERT_TRUE(table.seek("BOB"));
  EXPECT_EQ(table.get("FULLNAME"), pad("Bob Smith", 24));
}

TEST_F(TableTest, PutPadsOrCutsToTheWidthAndKeepsTheIndexCurrent) {
  open_users({"ALAN", "BOB", "CAROL"});
  ASSERT_TRUE(table.seek("BOB"));
  ASSERT_TRUE(table.lock());
  // 21 characters go into a field of 16, and the key must be cut the same way for the index to
  // match the record.
  table.put("NAME", "ZACHARY-THE-SIXTEENTH");
  EXPECT_EQ(table.get("NAME"), "ZACHARY-THE-SIXT");
  table.put("PHONE", "12");
  EXPECT_EQ(table.get("PHONE"), pad("12", 8));
  EXPECT_EQ(names(), (Names{"ALAN", "CAROL", "ZACHARY-THE-SIXT"}));
  EXPECT_FALSE(table.seek("BOB"));
  // names() has walked to the end, so the record is searched again; a rename moves the key but
  // leaves the record number at 2.
  EXPECT_TRUE(table.seek("ZACH"));
  EXPECT_EQ(table.recno(), 2u);
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
}

TEST_F(TableTest, AppendGivesABlankLockedRecordInTheIndex) {
  open_users({"BOB"});
  ASSERT_TRUE(table.append_blank());
  EXPECT_FALSE(table.neterr());
  EXPECT_EQ(table.recno(), 2u);
  EXPECT_EQ(table.reccount(), 2u);
  // The blank record counts, and has a key, before any field is filled. The later put must replace
  // that blank key, or check_table would find the index at odds with the table.
  EXPECT_EQ(table.get("NAME"), std::string(16, ' '));
  table.put("NAME", "ALICE");  // locked by the append
  EXPECT_EQ(names(), (Names{"ALICE", "BOB"}));
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
}

TEST_F(TableTest, FieldLengthsAndUnknownFields) {
  open_users({"BOB"});
  std::pair<const char*, int> widths[] = {{"NAME", 16},     {"maildir", 40},  {"COMMAND", 80},
                                          {"FULLNAME", 24}, {"LOCATION", 20}, {"PHONE", 8},
                                          {"GROUPS", 8},    {"NOSUCH", 0}};
  for (auto [name, w] : widths) EXPECT_EQ(table.field_len(name), w) << name;
  EXPECT_FALSE(table.has_field("NOSUCH"));
  // Reading an unknown field quietly gives an empty string and width 0; only writing to it is
  // reported.
  EXPECT_EQ(table.get("NOSUCH"), "");
  // Locked first, so that the missing field is what gets reported and not the missing lock.
  ASSERT_TRUE(table.lock());
  EXPECT_EQ(reported([&] { table.put("NOSUCH", "x"); }).entry, "undef_error");
}

TEST_F(TableTest, AnyFieldOrderExtraFieldsAndOtherTypesOpen) {
  // NAME is neither first nor 16 wide here, so its place and width must come from the file's own
  // field list. NOTE's width of 300 does not fit in one byte.
  std::vector<FieldDesc> fields{{"GROUPS", 'C', 4, 0}, {"AGE", 'N', 3, 0},
                                {"NAME", 'C', 20, 0},  {"BORN", 'D', 8, 0},
                                {"ACTIVE", 'L', 1, 0}, {"NOTE", 'C', 300, 0}};
  write_file(path("OTHER.DBF"), table_bytes(fields, {{"AB", " 42", "ZOE", "19991231", "T", "long"},
                                                     {"C", "  7", "ADAM", "20000101", "F", ""}}));
  ASSERT_TRUE(table.use(table_name("OTHER"), false));
  EXPECT_EQ(table.field_len("NOTE"), 300);
  ASSERT_TRUE(table.index_on("UPPER(name)", dir / "OTHER"));
  EXPECT_EQ(names(), (Names{"ADAM", "ZOE"}));
  ASSERT_TRUE(table.seek("ZOE"));
  EXPECT_EQ(table.get("AGE"), " 42");
  EXPECT_EQ(table.get("BORN"), "19991231");
  EXPECT_EQ(table.get("ACTIVE"), "T");
  EXPECT_EQ(table.get("NOTE"), pad("long", 300));
  ASSERT_TRUE(table.lock());
  table.put("AGE", "5");
  EXPECT_EQ(table.get("AGE"), "  5");  // numbers are right-justified
}

TEST_F(TableTest, SkipBackwardAndBottom) {
  open_users({"CAROL", "ALAN", "BOB"});
  table.go_bottom();
  EXPECT_EQ(table.get("NAME"), pad("CAROL", 16));
  table.skip(-1);
  EXPECT_EQ(table.get("NAME"), pad("BOB", 16));
  // The order is ALAN, BOB, CAROL. Five back from BOB runs off the top, which sets bof but leaves
  // the table on ALAN.
  table.skip(-5);
  EXPECT_TRUE(table.bof());
  EXPECT_EQ(table.get("NAME"), pad("ALAN", 16));
  table.skip(10);
  EXPECT_TRUE(table.eof());
  // Past the end the record number is one more than the count: 3 + 1.
  EXPECT_EQ(table.recno(), 4u);
}

TEST_F(TableTest, EmptyTable) {
  open_users({});
  // With no records both ends hold at once, and there is nothing for lock() to take.
  EXPECT_TRUE(table.eof());
  EXPECT_TRUE(table.bof());
  EXPECT_FALSE(table.seek("BOB"));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(table.lock());
}

TEST_F(TableTest, IndexStaysSoundThroughManyChanges) {
  // Enough keys for a tree several pages deep; random renames, appends and deletions.
  Names names;
  // 7919 and 1000 share no factor, so the 600 names all differ, and they arrive scattered: U0,
  // U919, U838, U757.
  for (int i = 0; i < 600; ++i) names.push_back("U" + std::to_string(i * 7919 % 1000));
  open_users(names);
  // A fixed seed makes a failing run repeat exactly.
  std::mt19937 rng(7);
  // A multiset, since random appends and renames can give several records the same name.
  std::multiset<std::string> model(names.begin(), names.end());
  for (int round = 0; round < 1500; ++round) {
    std::string name = "U" + std::to_string(rng() % 1000);
    if (rng() % 3 == 0) {
      ASSERT_TRUE(table.append_blank());
      table.put("NAME", name);
      model.insert(name);
    } else if (table.seek(pad(name, 16))) {
      // The search key was padded to the full width, so that U1 cannot match U10 and the model
      // loses the same name as the table.
      ASSERT_TRUE(table.lock());
      std::string to = "V" + std::to_string(rng() % 1000);
      table.put("NAME", to);
      // Erasing by iterator takes out one entry; erasing by value would drop every duplicate,
      // though only one record was renamed.
      model.erase(model.find(name));
      model.insert(to);
    }
  }
  // The model sorts unpadded names, which gives the same order because letters and digits are all
  // above the blank.
  EXPECT_EQ(this->names(), Names(model.begin(), model.end()));
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
  // Another reader built afresh from the file agrees.
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.set_index(dir / "MAILUSER"));
  EXPECT_EQ(this->names(), Names(model.begin(), model.end()));
}

TEST_F(TableTest, IndexOnReplacesTheFileAndAnotherOpenSeesIt) {
  open_users({"BOB", "ALAN"});
  Table other(files, errors, fallback, settings);
  ASSERT_TRUE(other.use(table_name(), false));
  ASSERT_TRUE(other.set_index(dir / "MAILUSER"));
  ASSERT_TRUE(table.seek("BOB"));
  ASSERT_TRUE(table.lock());
  table.put("NAME", "ZED");
  table.unlock();
  // The second table is never reopened: its next search has to notice what the first one wrote.
  EXPECT_TRUE(other.seek("ZED"));
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  // After the rebuild the other table still has the earlier index attached, and must pick up the
  // new one by itself.
  EXPECT_TRUE(other.seek("ZED"));
  EXPECT_FALSE(other.seek("BOB"));
  ASSERT_TRUE(table.append_blank());
  table.put("NAME", "CARL");
  // The appended record is still locked here; a record lock does not keep others from reading or
  // finding it.
  EXPECT_TRUE(other.seek("CARL"));
  EXPECT_EQ(other.reccount(), 3u);
}

// Fails every write that reaches the given offset range of files named so.
class FailingWrites : public EnvWrapper {
 public:
  FailingWrites() : EnvWrapper(Env::posix()) {}
  // The range is half open, and with both at 0 no write is refused, so a test can open its files
  // before setting the fault.
  uint64_t from = 0, to = 0;
  bool pwrite(int fd, const void* b, size_t n, uint64_t off) override {
    // The test is on overlap, by offset alone, whatever file is being written. With from 1 and to
    // 8, a one-byte write at 0 passes, while four bytes at 0 fail, and nothing of them reaches the
    // disk.
    if (off < to && off + n > from) {
      errno = ENOSPC;
      return false;
    }
    return EnvWrapper::pwrite(fd, b, n, off);
  }
};

TEST_F(TableTest, AppendThatCannotBumpTheCountLeavesTheTableAsItWas) {
  make_users({"BOB"});
  FailingWrites failing;
  // Only `t` writes through the failing Env; the fixture's own table and files stay unaffected and
  // can judge the result.
  Files ffiles(failing, errors);
  Table t(ffiles, errors, fallback, settings);
  ASSERT_TRUE(t.use(table_name(), false));
  failing.from = 1;  // the date and count in the header
  failing.to = 8;
  Reported r = reported([&] { t.append_blank(); });
  EXPECT_EQ(r.entry, "db_error");
  EXPECT_EQ(r.description, "write error");
  t.close();
  // The record was written past the end, but the count says one: the table is whole, and the
  // next append takes the same place.
  ASSERT_TRUE(table.use(table_name(), false));
  EXPECT_EQ(table.reccount(), 1u);
  EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), ""), Names{});
  ASSERT_TRUE(table.append_blank());
  EXPECT_EQ(table.recno(), 2u);
}

TEST_F(TableTest, PackCutShortLeavesTableAndIndexAsTheyWere) {
  settings.deleted_hidden = true;
  // The write that touches this record's place fails: the header, the kept records, the end.
  for (uint32_t failing_record : {1u, 2u, 4u}) {
    open_users({"ALAN", "BOB", "CAROL", "DAVE", "EVE"}, {true, false, true, false, false});
    table.close();
    FailingWrites failing;
    Files ffiles(failing, errors);
    Table t(ffiles, errors, fallback, settings);
    ASSERT_TRUE(t.use(table_name(), true));
    ASSERT_TRUE(t.set_index(dir / "MAILUSER"));
    dbf::Header h;
    std::string why;
    // Taken after the setup is complete and before the pack, as the image the failed pack must
    // leave behind.
    std::string bytes = read_file(path("MAILDATA.DBF"));
    ASSERT_EQ(dbf::parse_header(bytes, bytes.size(), &h, &why), dbf::Verdict::kOk);
    // One byte is enough, since any write overlapping it fails. Three records are kept, so the
    // place of record 2 falls inside them and that of record 4 is where the end mark goes.
    failing.from = failing_record == 1 ? 0 : h.record_pos(failing_record);
    failing.to = failing.from + 1;
    EXPECT_EQ(reported([&] { t.pack(); }).description, "write error");
    t.close();
    EXPECT_EQ(read_file(path("MAILDATA.DBF")), bytes) << "failing at record " << failing_record;
    EXPECT_EQ(check_table(files, path("MAILDATA.DBF"), path("MAILUSER.NTX")), Names{});
    ASSERT_TRUE(table.use(table_name(), false));
    ASSERT_TRUE(table.set_index(dir / "MAILUSER"));
    // The deleted records are still in the file; they are absent here only because deleted_hidden
    // is set.
    EXPECT_EQ(names(), (Names{"BOB", "DAVE", "EVE"}));
    // Closed so that the next round can write the files afresh.
    table.close();
    // No temporary is left beside them.
    std::vector<std::string> left;
    ASSERT_TRUE(Env::posix().list_dir(dir.path(), &left));
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    for (const std::string& n : left) EXPECT_NE(n.rfind(".tavimo-", 0), 0u) << n;
  }
}

TEST_F(TableTest, PackOverManyRunsLeavesExactlyTheKeptRecordsInOrder) {
  // Several runs of the pack's buffer, with deletions at the start, inside and at the end.
  constexpr int kRecords = 5000;
  std::vector<std::vector<std::string>> all, kept;
  std::vector<bool> deleted;
  for (int i = 0; i < kRecords; ++i) {
    std::vector<std::string> r{"U" + std::to_string(100000 + i), "/srv/mail/u" + std::to_string(i)};
    // The conditions overlap; together they drop 1234 of the 5000 records and keep 3766. The long
    // gap after 2000 makes later records move much further than earlier ones.
    const bool gone = i < 3 || i % 7 == 0 || (i > 2000 && i < 2600) || i >= kRecords - 5;
    all.push_back(r);
    deleted.push_back(gone);
    if (!gone) kept.push_back(r);
  }
  write_file(path("MAILDATA.DBF"), table_bytes(user_table_fields(), all, deleted));
  ASSERT_TRUE(table.use(table_name(), true));
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  table.pack();
  table.close();
  // The expected file is built from the kept records alone, as if the others had never existed.
  const std::string expected = table_bytes(user_table_fields(), kept);
  const std::string got = read_file(path("MAILDATA.DBF"));
  dbf::Header h;
  std::string why;
  ASSERT_EQ(dbf::parse_header(got, got.size(), &h, &why), dbf::Verdict::kOk) << why;
  EXPECT_EQ(h.reccount, kept.size());
  // The records and the end mark, byte for byte (the header's date is the pack's own).
  EXPECT_EQ(got.substr(h.header_len), expected.substr(h.header_len));
}

TEST_F(TableTest, CommitFlushes) {
  open_users({"BOB"});
  // No search is needed: building the index left the table on its only record.
  ASSERT_TRUE(table.lock());
  table.put("PHONE", "1234");
  table.commit();
  table.close();
  EXPECT_FALSE(table.is_open());
  EXPECT_NE(read_file(path("MAILDATA.DBF")).find("1234"), std::string::npos);
}

TEST_F(TableTest, CreatedTableOpensEmptyWithTheUserFields) {
  std::string error;
  ASSERT_TRUE(create_table(files, path("NEW.DBF"), user_table_fields(), &error)) << error;
  // The second call must refuse, because creating never replaces a table that is already there.
  EXPECT_FALSE(create_table(files, path("NEW.DBF"), user_table_fields(), &error));
  ASSERT_TRUE(table.use(table_name("NEW"), false));
  EXPECT_EQ(table.reccount(), 0u);
  ASSERT_EQ(table.fields().size(), 7u);
  EXPECT_EQ(table.fields()[0].name, "NAME");
  ASSERT_TRUE(table.index_on("name", dir / "NEWIDX"));
  EXPECT_TRUE(check_table(files, path("NEW.DBF"), path("NEWIDX.NTX")).empty());
}

}  // namespace
}  // namespace tavimo::testing
