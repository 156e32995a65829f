/*
 * Runs one access decision through a table of cases, each with a file's owner, group and mode, an
 * optional access list, the wanted rights and the expected answer. The account and its groups stay
 * the same throughout, so the outcome depends on the file alone.
 */
#include "directory/deliver_check.hh"

#include <gtest/gtest.h>

namespace tavimo {
namespace {

// The kernel's order: owner, named user (under the mask), any matching group (under the
// mask; a match that grants nothing ends the search), others.
TEST(DeliverCheck, AccountMayFollowsTheKernelsOrder) {
  // The agent has user and group id 900 and also belongs to group 50, which the supplementary
  // group cases use.
  const Account agent{"tavimo", 900, 900};
  const std::vector<uint32_t> groups{900, 50};
  auto file = [](uint32_t uid, uint32_t gid, unsigned mode) {
    FileInfo f;
    f.kind = FileInfo::Kind::kDirectory;
    f.uid = uid;
    f.gid = gid;
    f.mode = mode;
    return f;
  };
  using A = AclEntry;
  // Rights are the usual octal bits: 3 is write and search, 4 is read. All the wanted bits must be
  // granted. Access list entries read tag, rights, id, and without a list the mode decides. In the
  // masked case 7 & 4 leaves 4, which lacks 3, and the 7 for others is not consulted.
  const struct {
    const char* what;
    FileInfo info;
    std::vector<AclEntry> acl;
    unsigned want;
    bool may;
  } cases[] = {
      {"mail directory 1733, others may create", file(1000, 1000, 01733), {}, 3, true},
      {"private 0700 directory", file(1000, 1000, 0700), {}, 3, false},
      {"owner bits apply to the owner only", file(900, 1000, 0077), {}, 3, false},
      {"a supplementary group", file(1000, 50, 0730), {}, 3, true},
      {"a group without the right ends the search", file(1000, 50, 0707), {}, 3, false},
      {"a named user entry, under the mask",
       file(1000, 1000, 0700),
       {{A::kUserObj, 7, 0},
        {A::kUser, 3, 900},
        {A::kGroupObj, 0, 0},
        {A::kMask, 3, 0},
        {A::kOther, 0, 0}},
       3,
       true},
      {"the mask takes the named entry's right away",
       file(1000, 1000, 0700),
       {{A::kUserObj, 7, 0},
        {A::kUser, 7, 900},
        {A::kGroupObj, 0, 0},
        {A::kMask, 4, 0},
        {A::kOther, 7, 0}},
       3,
       false},
      {"a named group entry",
       file(1000, 1000, 0700),
       {{A::kUserObj, 7, 0},
        {A::kGroupObj, 0, 0},
        {A::kGroup, 3, 50},
        {A::kMask, 7, 0},
        {A::kOther, 0, 0}},
       3,
       true},
      {"reading a 0644 table", file(0, 0, 0644), {}, 4, true},
      {"reading a 0640 table of another group", file(0, 0, 0640), {}, 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_may(c.info, c.acl, agent, groups, c.want), c.may) << c.what;
}

}  // namespace
}  // namespace tavimo
