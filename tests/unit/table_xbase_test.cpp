// The table and index files against an xBase reader nobody here wrote (Perl's XBase, with its
// dbf_dump and index_dump commands): both read the same records and the same key order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

using Lines = std::vector<std::string>;

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

Lines run_lines(const std::string& cmd) {
  Lines out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string cur;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += char(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class XBaseTest : public ::testing::Test, public TableEnv {
 protected:
  void SetUp() override {
    if (!have("dbf_dump") || !have("index_dump") || !have("perl"))
      GTEST_SKIP() << "Perl XBase tools (libdbd-xbase-perl) not installed";
  }
};

TEST_F(XBaseTest, TableAndIndexMadeHereReadTheSameThere) {
  std::string error;
  ASSERT_TRUE(create_table(files, path("MAILDATA.DBF"), user_table_fields(), &error)) << error;
  ASSERT_TRUE(table.use(table_name(), false));
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  // Appends and renames through the index, enough for branch pages.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(table.append_blank());
    table.put("NAME", "USER" + std::to_string(i * 37 % 400));
    table.put("MAILDIR", "/srv/mail/u" + std::to_string(i));
    table.put("PHONE", std::to_string(1000 + i));
  }
  for (int i = 0; i < 400; i += 3) {
    ASSERT_TRUE(table.seek(pad("USER" + std::to_string(i), 16)));
    ASSERT_TRUE(table.lock());
    if (i % 2)
      table.delete_record();
    else
      table.put("NAME", "RENAMED" + std::to_string(i));
  }
  table.commit();

  // Records in file order, deleted ones left out, blanks chopped: dbf_dump's form.
  Lines ours;
  Table plain(files, errors, fallback, settings);
  ASSERT_TRUE(plain.use(table_name(), false));
  for (plain.go_top(); !plain.eof(); plain.skip()) {
    if (plain.deleted()) continue;
    std::string line;
    for (size_t i = 0; i < plain.fields().size(); ++i)
      line += (i ? ":" : "") + rtrim(plain.get(plain.fields()[i].name));
    ours.push_back(line);
  }
  plain.close();
  EXPECT_EQ(ours.size(), 400u - 67u);
  EXPECT_EQ(run_lines("dbf_dump " + path("MAILDATA.DBF")), ours);

  // Keys in index order with their record numbers: index_dump's form (given a tag name, which an
  // NTX file has none of, so that it dumps rather than lists tags).
  Lines keys;
  for (table.go_top(); !table.eof(); table.skip())
    keys.push_back(table.get("NAME") + " " + std::to_string(table.recno()));
  EXPECT_EQ(keys.size(), 400u);
  EXPECT_EQ(run_lines("index_dump --type=char " + path("MAILUSER.NTX") + " NAME"), keys);

  // And again after a rebuild, which packs the pages full.
  ASSERT_TRUE(table.index_on("name", dir / "MAILUSER"));
  EXPECT_EQ(run_lines("index_dump --type=char " + path("MAILUSER.NTX") + " NAME"), keys);
}

TEST_F(XBaseTest, TableMadeByPerlXBaseOpensHere) {
  std::string script = path("make.pl");
  write_file(script, R"(use XBase;
my $t = XBase->create(name => $ARGV[0],
  field_names => ["ID", "AGE", "NAME", "BORN", "OK", "NOTE"],
  field_types => ["C", "N", "C", "D", "L", "C"],
  field_lengths => [4, 3, 16, 8, 1, 30], field_decimals => [0, 0, 0, 0, 0, 0])
  or die XBase->errstr;
$t->set_record(0, "1", 42, "ZOE", "19991231", 1, "first");
$t->set_record(1, "2", 7, "ADAM", "20000101", 0, "second");
$t->set_record(2, "3", 1, "BOB", "20010101", 1, "gone");
$t->set_record(3, "4", 99, "BOBBY", "20020202", 1, "");
$t->delete_record(2);
$t->close;
)");
  ASSERT_EQ(std::system(("perl " + script + " " + path("people.dbf")).c_str()), 0);
  settings.deleted_hidden = true;
  ASSERT_TRUE(table.use(table_name("PEOPLE"), false));
  EXPECT_EQ(table.reccount(), 4u);
  EXPECT_EQ(table.field_len("NAME"), 16);
  ASSERT_TRUE(table.index_on("name", dir / "PEOPLE"));
  std::vector<std::string> seen;
  for (table.go_top(); !table.eof(); table.skip()) seen.push_back(rtrim(table.get("NAME")));
  EXPECT_EQ(seen, (std::vector<std::string>{"ADAM", "BOBBY", "ZOE"}));
  EXPECT_FALSE(table.seek("BOB "));  // deleted
  ASSERT_TRUE(table.seek("ZOE"));
  EXPECT_EQ(table.get("AGE"), " 42");
  EXPECT_EQ(table.get("BORN"), "19991231");
  EXPECT_EQ(table.get("OK"), "T");
  EXPECT_EQ(rtrim(table.get("NOTE")), "first");
  // A change made here is what Perl reads back.
  ASSERT_TRUE(table.lock());
  table.put("NOTE", "changed here");
  table.commit();
  Lines dump = run_lines("dbf_dump --fields NAME,NOTE " + path("people.dbf"));
  EXPECT_EQ(dump, (Lines{"ZOE:changed here", "ADAM:second", "BOBBY:"}));
  EXPECT_EQ(run_lines("index_dump --type=char " + path("PEOPLE.NTX") + " NAME"),
            (Lines{pad("ADAM", 16) + " 2", pad("BOB", 16) + " 3", pad("BOBBY", 16) + " 4",
                   pad("ZOE", 16) + " 1"}));
}

}  // namespace
}  // namespace tavimo::testing
