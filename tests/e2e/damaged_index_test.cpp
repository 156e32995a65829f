// A damaged user index at start-up: a session alone with the table builds it anew and goes
// on; one that cannot (another copy has the table open) says so and ends, without the
// run-time error screen.
#include <gtest/gtest.h>

#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

// The index's pages overwritten with garbage, its header left as it was.
void damage_index(PostOffice& po) {
  std::string ntx = PostOffice::read_file(po.path("MAILUSER.NTX"));
  ntx.replace(1024, ntx.size() - 1024, ntx.size() - 1024, '\xee');  // pages garbage
  std::FILE* f = std::fopen(po.path("MAILUSER.NTX").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(ntx.data(), 1, ntx.size(), f);
  std::fclose(f);
}

TEST(DamagedIndex, ASessionAloneBuildsItAnew) {
  PostOffice po;
  po.write_table({PoUser("BOB"), PoUser("CAROL"), PoUser("DAVE")});
  damage_index(po);
  auto t = start_at_menu(po, "bob");
  t->send("UL");
  EXPECT_TRUE(t->wait_for("3 users found, press any key to return...", 24)) << t->screen();
}

TEST(DamagedIndex, ASessionThatCannotMendItSaysSoAndEnds) {
  PostOffice po;
  po.write_table({PoUser("BOB"), PoUser("CAROL"), PoUser("DAVE")});
  auto first = start_at_menu(po, "carol");
  damage_index(po);
  VTerm t(TAVIMO_BINARY, po.options("bob"));
  EXPECT_TRUE(t.wait_for("The user index MAILUSER.NTX is damaged.", 11, 10000)) << t.screen();
  EXPECT_TRUE(t.wait_for("Ask the administrator to run tavimo-admin reindex.", 13));
  t.send(" ");
  EXPECT_EQ(t.wait_exit(), 1);
}

}  // namespace
}  // namespace tavimo::test
