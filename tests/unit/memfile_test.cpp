/*
 * Checks how string variables are saved to a memory file and loaded again. An entry is a header of
 * 32 bytes with name, type and length, then the value; the byte 1A ends the file. Some tests go
 * through save_memfile() and load_memfile(), others build the bytes with entry() to see what the
 * loader accepts. Loading keeps what came before a damaged place and reports no error, while a
 * save replaces the whole file or leaves the old one as it was.
 */
#include "runtime/table/memfile.hh"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "files_test_util.hh"

namespace tavimo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One entry as other xBase tools write it.
std::string entry(const std::string& name, unsigned char type, const std::string& value,
                  int len = -1) {
  std::string h(32, '\0');
  // At most 11 bytes are copied. A shorter name is followed by the NULs already in h; one of 11 or
  // more fills the field and has no NUL, which one of the damaged cases needs.
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 11));
  h[11] = static_cast<char>(type);
  // The high bit is masked off, so 0xC3 counts as 'C', 0x43, and gets a string's length and
  // closing NUL too.
  if ((type & 0x7F) == 'C') {
    // The length includes the closing NUL: "reset" gives 6. Passing len stores another number
    // without changing the value, to build damaged entries.
    size_t l = len >= 0 ? static_cast<size_t>(len) : value.size() + 1;
    // The low byte comes first: 60000 is EA60 and is stored as 60 EA.
    h[16] = static_cast<char>(l & 0xFF);
    h[17] = static_cast<char>(l >> 8);
    return h + value + std::string(1, '\0');
  }
  h[16] = 10;
  return h + value;
}

TEST(Memfile, RoundTripKeepsNamesLengthsAndValues) {
  TempDir dir;
  std::vector<MemVar> vars = {
      {"PRESETBK", std::string(30, ' ')},
      {"PRREPOBK", "[esc]E" + std::string(24, ' ')},
      {"FUNC02BK", std::string(70, 'x')},
      {"DATETYBK", "B"},
      {"EMPTY", ""},
  };
  ASSERT_TRUE(save_memfile(Env::posix(), dir / "mailback.mem", vars));
  auto back = load_memfile(Env::posix(), dir / "mailback.mem");
  ASSERT_EQ(back.size(), vars.size());
  for (size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(back[i].name, vars[i].name);
    EXPECT_EQ(back[i].value, vars[i].value);
  }
  std::string bytes = read_file(dir / "mailback.mem");
  // The expected header is name and type from entry(), then the length 1F, which is 30 blanks and
  // the NUL, then 14 zero bytes. The count 2 is needed, since the literal holds a NUL.
  EXPECT_EQ(bytes.substr(0, 32), entry("PRESETBK", 'C', "").substr(0, 16) +
                                     std::string("\x1f\0", 2) + std::string(14, '\0'));
  EXPECT_EQ(bytes.substr(32, 31), std::string(30, ' ') + '\0');
  EXPECT_EQ(bytes.back(), '\x1a');
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_EQ(names.size(), 1u) << "no temporary left";
}

TEST(Memfile, SaveReplacesTheWholeFile) {
  TempDir dir;
  ASSERT_TRUE(save_memfile(Env::posix(), dir / "m.mem", {{"A", "1"}, {"B", "2"}}));
  ASSERT_TRUE(save_memfile(Env::posix(), dir / "m.mem", {{"C", "3"}}));
  auto back = load_memfile(Env::posix(), dir / "m.mem");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, "C");
}

TEST(Memfile, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(save_memfile(Env::posix(), dir / "m.mem", {{"A", "1"}}));
  std::string before = read_file(dir / "m.mem");
  // Writing fails as on a full disk, so the save breaks off after it has begun, and neither the
  // old file may change nor a second one stay behind.
  class Full : public EnvWrapper {
   public:
    Full() : EnvWrapper(Env::posix()) {}
    bool pwrite(int, const void*, size_t, uint64_t) override {
      errno = ENOSPC;
      return false;
    }
  } full;
  EXPECT_FALSE(save_memfile(full, dir / "m.mem", {{"A", "2"}}));
  EXPECT_EQ(read_file(dir / "m.mem"), before);
  std::vector<std::string> names;
  ASSERT_TRUE(Env::posix().list_dir(dir.path(), &names));
  EXPECT_EQ(names.size(), 1u);
  EXPECT_FALSE(save_memfile(Env::posix(), dir / "nodir/m.mem", {{"A", "1"}}));
  // The name has 13 characters and the field 11 bytes. It is refused, not cut, and the file stays
  // as it was.
  EXPECT_FALSE(save_memfile(Env::posix(), dir / "m.mem", {{"NAME TOO LONG", "1"}}));
  EXPECT_EQ(read_file(dir / "m.mem"), before);
}

// Two rules are at work. An entry that cannot be used but whose end is known is skipped, and
// reading goes on. One whose end is unknown or lies beyond the file stops the reading, so the good
// entries behind the length of 60000 are lost.
TEST(Memfile, DamagedAndForeignFiles) {
  std::string good = entry("PRESETBK", 'C', "reset") + entry("DATETYBK", 0xC3, "A");
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"as written", good + "\x1a", {"PRESETBK", "DATETYBK"}},
      {"no end mark", good, {"PRESETBK", "DATETYBK"}},
      {"empty", "", {}},
      {"only the end mark", "\x1a", {}},
      {"truncated header",
       good + entry("FUNC02BK", 'C', "f").substr(0, 20),
       {"PRESETBK", "DATETYBK"}},
      {"truncated value",
       good + entry("FUNC02BK", 'C', "f2").substr(0, 33),
       {"PRESETBK", "DATETYBK"}},
      {"length past the end", entry("FUNC02BK", 'C', "ab", 60000) + good, {}},
      {"numbers and logicals skipped",
       entry("N1", 'N', std::string(8, '\x01')) + entry("L1", 'L', "T") + good,
       {"PRESETBK", "DATETYBK"}},
      {"unknown type stops",
       entry("PRESETBK", 'C', "x") + entry("Q", 'Q', "zzzz") + good,
       {"PRESETBK"}},
      {"name without NUL skipped",
       entry("ABCDEFGHIJKL", 'C', "v") + good,
       {"PRESETBK", "DATETYBK"}},
      {"name of blanks skipped", entry("   ", 'C', "v") + good, {"PRESETBK", "DATETYBK"}},
      {"zero length skipped",
       entry("Z", 'C', "", 0).substr(0, 32) + good,
       {"PRESETBK", "DATETYBK"}},
      {"foreign bytes", std::string("\x89PNG\r\n\x1a\n") + std::string(100, '\xff'), {}},
      {"text file", std::string("FUNC02BK = hello\nDATETYBK = A\n") + std::string(40, 'x'), {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "m.mem", c.bytes);
    std::vector<std::string> names;
    for (const auto& v : load_memfile(Env::posix(), dir / "m.mem")) names.push_back(v.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(Memfile, ValuesOfOtherToolsAndMissingFile) {
  TempDir dir;
  write_file(dir / "m.mem", entry("datetybk", 0xC3, "A") + "\x1a");
  auto vars = load_memfile(Env::posix(), dir / "m.mem");
  ASSERT_EQ(vars.size(), 1u);
  // A name in small letters is loaded in capitals.
  EXPECT_EQ(vars[0].name, "DATETYBK");
  EXPECT_EQ(vars[0].value, "A");
  EXPECT_TRUE(load_memfile(Env::posix(), dir / "none.mem").empty());
  // A directory in place of the file gives no variables, just as a missing file does.
  EXPECT_TRUE(load_memfile(Env::posix(), dir.path()).empty());
}

}  // namespace
}  // namespace tavimo
