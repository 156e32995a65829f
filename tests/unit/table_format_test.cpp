// The file layouts on bytes in memory: the dBase header, and the NTX B-tree against a model
// through many random changes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <set>

#include "runtime/table/dbf.hh"
#include "runtime/table/ntx.hh"

namespace tavimo {
namespace {

TEST(DbfFormat, HeaderRoundTrip) {
  // The width of 300 does not fit in one byte, so the round trip also covers wide character
  // fields.
  std::vector<FieldDesc> fields{{"NAME", 'C', 16, 0}, {"WIDE", 'C', 300, 0}, {"N", 'N', 5, 2}};
  std::string bytes = dbf::make_header(fields, 2026, 12, 20, 3);
  ASSERT_EQ(bytes.size(), 32u + 3 * 32 + 1);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes.back(), 0x0D);
  // Three blank records of 322 bytes, each with its deletion flag, then the end-of-file mark. The
  // header alone would claim records that are not there.
  bytes += std::string(3 * (1 + 16 + 300 + 5), ' ') + "\x1a";
  dbf::Header h;
  std::string why;
  ASSERT_EQ(dbf::parse_header(bytes, bytes.size(), &h, &why), dbf::Verdict::kOk) << why;
  EXPECT_EQ(h.year, 2026);
  EXPECT_EQ(h.month, 12);
  EXPECT_EQ(h.day, 20);
  EXPECT_EQ(h.reccount, 3u);
  EXPECT_EQ(h.record_len, 1u + 16 + 300 + 5);
  ASSERT_EQ(h.fields.size(), 3u);
  EXPECT_EQ(h.fields[1].width, 300);
  EXPECT_EQ(h.fields[2].decimals, 2);
  // Field offsets count from the start of the record, where byte 0 is the deletion flag: 1, then 1
  // + 16 = 17, then 17 + 300 = 317.
  EXPECT_EQ(h.offsets, (std::vector<uint32_t>{1, 17, 317}));
  // One record fewer in the file than the header claims: damaged, not read.
  bytes.resize(bytes.size() - 2);
  EXPECT_EQ(dbf::parse_header(bytes, bytes.size(), &h, &why), dbf::Verdict::kDamaged);
}

struct MemIo : ntx::PageIo {
  std::string bytes;
  bool read(uint32_t off, unsigned char* buf) override {
    // Added in 64 bits, since an offset near the 32-bit limit would wrap round and pass the check.
    // A page that is only partly there counts as unreadable.
    if (off + uint64_t(ntx::kPage) > bytes.size()) return false;
    std::memcpy(buf, bytes.data() + off, ntx::kPage);
    return true;
  }
  bool write(uint32_t off, const unsigned char* buf) override {
    // Writing past the end grows the file, with zeros in any gap, which is how the tree gets new
    // pages.
    if (bytes.size() < off + ntx::kPage) bytes.resize(off + ntx::kPage, '\0');
    std::memcpy(bytes.data() + off, buf, ntx::kPage);
    return true;
  }
  uint64_t size() override { return bytes.size(); }
};

using Model = std::set<std::pair<std::string, uint32_t>>;

std::vector<ntx::Entry> entries(const Model& m) {
  std::vector<ntx::Entry> v;
  // The set sorts by key and then by record number. The tree has to keep the same order, so the
  // result can be compared one to one and also handed to ntx::build().
  for (const auto& [k, r] : m) v.push_back({k, r});
  return v;
}

void expect_same(ntx::Tree& t, const Model& m) {
  std::vector<ntx::Entry> walked;
  ASSERT_NO_THROW(t.walk(&walked));
  std::vector<ntx::Entry> want = entries(m);
  // Sizes are compared first, so the loop cannot index past the shorter list. A failed ASSERT
  // leaves only this helper, not the calling test.
  ASSERT_EQ(walked.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(walked[i].key, want[i].key) << i;
    ASSERT_EQ(walked[i].recno, want[i].recno) << i;
  }
}

class NtxTree : public ::testing::TestWithParam<int> {};

TEST_P(NtxTree, RandomChangesMatchAModel) {
  const int key_size = GetParam();
  ntx::Header h;
  ASSERT_TRUE(ntx::make_header("name", key_size, &h));
  MemIo io;
  io.bytes = ntx::build(h, {});
  ntx::Tree tree(io);
  Model model;
  std::mt19937 rng{static_cast<uint32_t>(key_size)};
  auto key = [&](uint32_t v) {
    std::string k = "K" + std::to_string(v % 5000);
    k.resize(size_t(key_size), ' ');
    return k.substr(0, size_t(key_size));
  };
  uint32_t next = 1;
  for (int op = 0; op < 6000; ++op) {
    tree.load_header();
    if (model.empty() || rng() % 5 < 3) {
      std::string k = key(rng());
      tree.insert({k, next});
      model.insert({k, next++});
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      EXPECT_TRUE(tree.remove({it->first, it->second}));
      model.erase(it);
    }
    if (op % 500 == 0) expect_same(tree, model);
    // Searches agree with the model at random points.
    std::string probe = key(rng());
    auto ge = tree.seek_ge(probe, 0);
    auto mge = model.lower_bound({probe, 0});
    ASSERT_EQ(ge.has_value(), mge != model.end());
    if (ge) {
      EXPECT_EQ(ge->recno, mge->second);
    }
    auto lt = tree.seek_lt(probe, 0);
    ASSERT_EQ(lt.has_value(), mge != model.begin());
    if (lt) {
      EXPECT_EQ(lt->recno, std::prev(mge)->second);
    }
    // A run after a point, from an entry or between entries, gives what follows in the model.
    const uint32_t after = rng() % 2 ? 0 : (ge ? ge->recno : 0);
    constexpr size_t kRun = 40;
    std::vector<ntx::Entry> run;
    bool end = false;
    tree.run_after(probe, after, kRun, &run, &end);
    auto m = model.upper_bound({probe, after});
    for (const ntx::Entry& e : run) {
      ASSERT_NE(m, model.end());
      ASSERT_EQ(e.key, m->first);
      ASSERT_EQ(e.recno, m->second);
      ++m;
    }
    if (end) {
      EXPECT_EQ(m, model.end());
    } else {
      EXPECT_EQ(run.size(), kRun);
    }
  }
  expect_same(tree, model);
  tree.load_header();
  EXPECT_FALSE(tree.remove({key(1), 999999}));
  // Down to nothing and back.
  for (const auto& [k, r] : model) {
    tree.load_header();
    ASSERT_TRUE(tree.remove({k, r}));
  }
  model.clear();
  tree.load_header();
  expect_same(tree, model);
  EXPECT_FALSE(tree.first().has_value());
  tree.insert({key(7), 1});
  model.insert({key(7), 1});
  expect_same(tree, model);
}

TEST_P(NtxTree, BuildGivesFullSoundPages) {
  const int key_size = GetParam();
  ntx::Header h;
  ASSERT_TRUE(ntx::make_header("name", key_size, &h));
  // max_items and one more than that are the counts on either side of a full page, where the tree
  // may need a second level.
  for (int n : {0, 1, int(h.max_items), int(h.max_items) + 1, 1000, 20000}) {
    SCOPED_TRACE(n);
    Model model;
    for (int i = 0; i < n; ++i) {
      // 10007 is prime, so keys repeat only from i = 10007 on. The run of 20000 thus has duplicate
      // keys with different record numbers.
      std::string k = std::to_string(i * 7919 % 10007);
      k.resize(size_t(key_size), ' ');
      model.insert({k, uint32_t(i + 1)});
    }
    MemIo io;
    io.bytes = ntx::build(h, entries(model));
    ntx::Tree tree(io);
    tree.load_header();
    expect_same(tree, model);
    if (n > 0) {
      EXPECT_EQ(tree.first()->recno, model.begin()->second);
      EXPECT_EQ(tree.last()->recno, model.rbegin()->second);
    }
    // Then changes on top of the built tree.
    for (int i = 0; i < n; i += 3) {
      tree.load_header();
      // Always takes the smallest entry, so about a third of the tree is removed from its left
      // edge: 334 of 1000.
      auto it = model.begin();
      ASSERT_TRUE(tree.remove({it->first, it->second}));
      model.erase(it);
    }
    expect_same(tree, model);
  }
}

TEST(NtxTreeDamage, ARunKeepsTheEntriesBeforeKeysOutOfOrder) {
  ntx::Header h;
  ASSERT_TRUE(ntx::make_header("name", 16, &h));
  Model model;
  for (uint32_t i = 0; i < 500; ++i) {
    char k[17];
    std::snprintf(k, sizeof k, "A%04u           ", i);
    model.insert({std::string(k, 16), i + 1});
  }
  MemIo io;
  io.bytes = ntx::build(h, entries(model));
  // The first leaf's last key made larger than the branch key after it: each page is still
  // in order, the whole is not.
  const size_t at = io.bytes.find("A0037");
  ASSERT_NE(at, std::string::npos);
  io.bytes.replace(at, 5, "A0039");
  ntx::Tree tree(io);
  tree.load_header();
  std::vector<ntx::Entry> run;
  bool end = false;
  EXPECT_THROW(tree.run_after(std::string(16, '\0'), 0, 64, &run, &end), ntx::Corrupt);
  ASSERT_EQ(run.size(), 38u);
  EXPECT_EQ(run[36].key.substr(0, 5), "A0036");
  EXPECT_FALSE(end);
}

// 16 is the user table's NAME; 250 leaves room for two items a page, the smallest tree.
INSTANTIATE_TEST_SUITE_P(KeySizes, NtxTree, ::testing::Values(16, 100, 250));

TEST(NtxFormat, HeaderFieldsAsOtherToolsExpect) {
  ntx::Header h;
  ASSERT_TRUE(ntx::make_header("name", 16, &h));
  // An item is the key plus 8 bytes for child page and record number, so 16 gives 24.
  EXPECT_EQ(h.item_size, 24);
  EXPECT_EQ(h.max_items, 38);
  EXPECT_EQ(h.half_page, 19);
  EXPECT_FALSE(ntx::make_header("x", 251, &h));
  std::string f = ntx::build(h, {});
  // Even without entries there is a header page and an empty root page, which is why the root
  // offset below is 1024.
  ASSERT_EQ(f.size(), 2 * ntx::kPage);
  auto* p = reinterpret_cast<const unsigned char*>(f.data());
  EXPECT_EQ(dbf::get_u16(p), 6);          // signature
  EXPECT_EQ(dbf::get_u32(p + 4), 1024u);  // root
  EXPECT_EQ(dbf::get_u16(p + 12), 24);    // item size
  EXPECT_EQ(dbf::get_u16(p + 14), 16);    // key size
  EXPECT_EQ(dbf::get_u16(p + 18), 38);    // max items
  EXPECT_EQ(dbf::get_u16(p + 20), 19);    // half page
  EXPECT_EQ(std::string(f.data() + 22), "name");
}

}  // namespace
}  // namespace tavimo
