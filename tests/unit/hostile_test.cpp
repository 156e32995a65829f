// Hostile input that the readers of tables, settings, messages and mail directories meet:
// each row gives its clear report or is left alone, nothing crashes, and nothing outside the
// mail directory is read, renamed or erased on behalf of a message. (Damaged table and index
// headers and pages have their own table in table_damage_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "mail/msgfiles.hh"
#include "runtime/table/memfile.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"
#include "session/session.hh"
#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

// ---- tables with odd fields

struct FieldCase {
  const char* name;
  std::vector<FieldDesc> fields;
  const char* entry;  // what the open reports: "" when it opens
};

class OddFieldsTest : public ::testing::TestWithParam<FieldCase>, public TableEnv {};

TEST_P(OddFieldsTest, OpensOrReportsClearly) {
  const FieldCase& c = GetParam();
  std::vector<std::string> values;
  for (const auto& f : c.fields) values.push_back(std::string(size_t(f.width), 'x'));
  write_file(path("ODD.DBF"), table_bytes(c.fields, {values, values}));
  Reported r = reported([&] {
    if (!table.use(dir / "ODD", false)) return;
    for (table.go_top(); !table.eof(); table.skip())
      for (const auto& f : table.fields()) EXPECT_EQ(table.get(f.name).size(), size_t(f.width));
  });
  EXPECT_EQ(r.entry, c.entry) << r.description;
  // The index needs the NAME field: without it the key is an error, not a crash.
  Reported ix = reported([&] {
    if (table.is_open()) table.index_on("name", dir / "ODD");
  });
  bool has_name = false;
  for (const auto& f : c.fields) has_name |= f.name == "NAME";
  if (table.is_open() && !has_name) {
    EXPECT_NE(ix.entry, "");
  }
  table.close();
  (void)check_table(files, path("ODD.DBF"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OddFieldsTest,
    ::testing::Values(
        FieldCase{"WidthZero", {{"NAME", 'C', 16, 0}, {"EMPTY", 'C', 0, 0}}, "open_error"},
        FieldCase{"Width255", {{"NAME", 'C', 16, 0}, {"WIDE", 'C', 255, 0}}, ""},
        FieldCase{"NoNameField", {{"MAILDIR", 'C', 40, 0}, {"GROUPS", 'C', 8, 0}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a settings file whose lengths run past its end

TEST(HostileSettings, LengthsPastTheEndAreSkipped) {
  TempDir dir;
  std::string p = dir / "mailback.mem";
  ASSERT_TRUE(save_memfile(Env::posix(), p, {{"FUNC02BK", "HELLO"}, {"FUNC03BK", "WORLD"}}));
  std::string bytes = read_file(p);
  // The second entry's length (bytes 16-19 of its header) says 4 GB.
  size_t second = 32 + 6;
  for (int i = 0; i < 4; ++i) bytes[second + 16 + size_t(i)] = '\xff';
  write_file(p, bytes);
  std::vector<MemVar> vars = load_memfile(Env::posix(), p);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].name, "FUNC02BK");
  EXPECT_EQ(vars[0].value, "HELLO");
}

// ---- messages and mail directories

struct MailWorld {
  TempDir dir;
  std::string maildir = dir / "BOB";
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  Session s{rt};
  MailWorld() { std::filesystem::create_directory(maildir); }
};

// No character of the view's text reaches the terminal as a control.
void expect_no_controls(const std::u32string& shown) {
  for (char32_t c : shown) {
    ASSERT_FALSE(c < 32 || c == 127 || (c >= 0x80 && c < 0xA0)) << "control " << uint32_t(c);
  }
}

TEST(HostileMessages, HundredMegabytesIsReadOnlyUpToTheLimit) {
  MailWorld w;
  std::string p = w.maildir + "/A0100001.NEW";
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);  // 100 MB of NUL bytes
  ::close(fd);
  std::string text = w.rt.files.memoread(p);
  EXPECT_LE(text.size(), 65500u);
  expect_no_controls(decode_text(text));
  EXPECT_EQ(SCANNEW(w.s, w.maildir), 1);
  EXPECT_EQ(listed_size(w.s.DIRECTORY[0]), 0) << "too wide for its column";
}

TEST(HostileMessages, EscapesNulsAndBrokenUtf8NeverReachTheTerminal) {
  std::string escapes =
      "\x1b]0;owned\x07\x1b[2J\x1b[31m\x9b"
      "1;1H\x05\x08\x7f";
  std::string nuls(500, '\0');
  std::string broken = "\xc3\x28 \xe2\x82 \xf0\x9f\x98 \xff\xfe \xed\xa0\x80 \xc0\xaf";
  for (const std::string& m : {escapes, nuls, broken}) expect_no_controls(decode_text(m));
  // The bytes of broken UTF-8 come back as characters, none dropped.
  EXPECT_EQ(decode_text("\xff\xfe").size(), 2u);
}

TEST(HostileMailDirectory, DirectoryAndLinkNamedAsMailAreLeftAlone) {
  MailWorld w;
  std::string secret = w.dir / "secret";
  write_file(secret, "");  // zero length, as a scan erases
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, secret.c_str(), old, 0);
  ASSERT_EQ(::mkdir((w.maildir + "/A0100001.NEW").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (w.maildir + "/A0100002.NEW").c_str()), 0);
  ::utimensat(AT_FDCWD, (w.maildir + "/A0100002.NEW").c_str(), old, AT_SYMLINK_NOFOLLOW);

  EXPECT_EQ(SCANNEW(w.s, w.maildir), 0);
  EXPECT_EQ(SCANALL(w.s, w.maildir), 0);
  EXPECT_TRUE(exists(secret)) << "the link's target was erased";
  EXPECT_TRUE(exists(w.maildir + "/A0100002.NEW")) << "the link was erased";
  EXPECT_TRUE(std::filesystem::is_directory(w.maildir + "/A0100001.NEW"));

  // Delivery under either name fails and writes nothing through the link.
  EXPECT_FALSE(w.rt.files.memowrit(w.maildir + "\\A0100001.NEW", "hello"));
  EXPECT_FALSE(w.rt.files.memowrit(w.maildir + "\\A0100002.NEW", "hello"));
  EXPECT_EQ(read_file(secret), "");
  for (const auto& e : std::filesystem::directory_iterator(w.maildir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left";
}

TEST(HostileMailDirectory, MailDirectoryThatIsAFile) {
  MailWorld w;
  std::string file = w.dir / "NOTADIR";
  write_file(file, "plain file");
  EXPECT_EQ(SCANNEW(w.s, file), 0);
  EXPECT_EQ(SCANALL(w.s, file), 0);
  EXPECT_FALSE(w.rt.files.memowrit(mail_path(file, "A0100001.NEW"), "hello"));
  EXPECT_EQ(read_file(file), "plain file");
}

}  // namespace
}  // namespace tavimo::testing
