// The extra-features menu, the user form, the new-user prompt and the refusal screen, driven
// through a real terminal; several copies at once for the record lock and exclusive use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

// BOB, CAROL and DAVE, plus a deleted ZED.
void three_users(PostOffice& po) {
  PoUser zed = user("ZED", "Zed Deleted");
  zed.deleted = true;
  po.write_table({user("DAVE", "Dave Smith", "Room 3", "    4567", "B"),
                  user("CAROL", "Carol Jones", "Room 2", "    2345", "AB"), zed,
                  user("BOB", "Bob Brown", "Room 1", "    1234", "A")});
}

// From the main menu: X)tra features, A)lter a user, the name typed, the user form shown.
::testing::AssertionResult open_form(VTerm& t, const std::string& name) {
  t.send("X");
  if (!t.wait_for("(Xtra features)", 6)) return ::testing::AssertionFailure() << t.screen();
  t.send("A");
  if (!t.wait_for("Enter the user's mail name ...", 24))
    return ::testing::AssertionFailure() << t.screen();
  t.send(name + "\r");
  if (!t.wait_for("PgDn to save, F1 for help, Esc aborts.", 21))
    return ::testing::AssertionFailure() << t.screen();
  t.settle();
  return ::testing::AssertionSuccess();
}

TEST(Maintenance, ExtraFeaturesMenuItemsAndMessages) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "bob");
  t->send("X");
  ASSERT_TRUE(shows_at(*t, "(Xtra features)", 6, 33));
  t->settle();                           // the rows below may still be on their way
  EXPECT_EQ(cells(*t, 0, 78, 2), "RW");  // the banner's row stays
  EXPECT_EQ(cells(*t, 9, 10, 8), "Options:");
  struct Item {
    int row;
    const char* text;
    const char* message;
  };
  const Item items[] = {
      {6, "(Xtra features)",
       "Type the first letter of your choice or use the arrow keys to select."},
      {9, "A)lter a user   ", "Press the `Enter' key to alter the details of an item."},
      {11, "E)nter a user   ", "Press the `Enter' key to enter a new item."},
      {13, "D)efine F keys  ",
       "Press the `Enter' key to change the strings assigned to the function keys."},
      {15, "P)ack           ",
       "Press the `Enter' key to remove deleted records from the database."},
      {17, "R)eindex        ", "Press the `Enter' key to rebuild the index files."},
      {19, "S)etup stuff    ",
       "Press the `Enter' key to set up for a new printer or alter the date type."},
      {21, "X)amine database", "Press the `Enter' key to examine the database."},
  };
  for (const Item& it : items) {
    SCOPED_TRACE(it.text);
    EXPECT_EQ(cells(*t, it.row, it.row == 6 ? 33 : 32, 16).substr(0, std::string(it.text).size()),
              it.text);
    EXPECT_TRUE(centred_on_24(*t, it.message));
    t->key("Down");
  }
  // The highlight wrapped to item 1; Enter on it and Esc both return.
  ASSERT_TRUE(centred_on_24(*t, items[0].message));
  t->key("Enter");
  ASSERT_TRUE(at_menu(*t));
  t->send("X");
  ASSERT_TRUE(t->wait_for("(Xtra features)", 6));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  // D and S reach the settings screens, drawn over the menu.
  t->send("XD");
  EXPECT_TRUE(t->wait_for("Define function keys", 8));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  t->send("XS");
  EXPECT_TRUE(t->wait_for("Printer Codes", 8));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
}

TEST(Maintenance, BrowseShowsTheActiveUsersAndEndsOnEsc) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "bob");
  t->send("XX");
  ASSERT_TRUE(t->wait_for("CAROL"));
  t->settle();
  std::string screen = t->screen();
  EXPECT_NE(screen.find("BOB"), std::string::npos);
  EXPECT_NE(screen.find("DAVE"), std::string::npos);
  EXPECT_EQ(screen.find("ZED"), std::string::npos);
  EXPECT_LT(screen.find("BOB"), screen.find("CAROL"));  // name order
  EXPECT_LT(screen.find("CAROL"), screen.find("DAVE"));
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Maintenance, TheFormShowsTheRecordInItsLayout) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "bob");
  ASSERT_TRUE(open_form(*t, "carol"));
  EXPECT_EQ(cells(*t, 1, 0, 1), "┌");
  EXPECT_EQ(cells(*t, 23, 79, 1), "┘");
  struct Row {
    int row;
    const char* label;
    const char* value;
  };
  const Row rows[] = {
      {5, "USER NAME ........", "CAROL"},   {7, "MAIL DIRECTORY ...", ""},
      {9, "SEND COMMAND .....", ""},        {12, "FULL NAME ........", "Carol Jones"},
      {14, "LOCATION .........", "Room 2"}, {16, "PHONE NUMBER .....", "    2345"},
      {18, "MAIL GROUPS ......", "AB"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(cells(*t, r.row, 20, 18), r.label);
    std::string v = r.value;
    if (!v.empty()) {
      EXPECT_EQ(cells(*t, r.row, 39, static_cast<int>(v.size())), v);
    }
  }
  EXPECT_EQ(cells(*t, 21, 20, 38), "PgDn to save, F1 for help, Esc aborts.");
  EXPECT_EQ(t->cursor_row(), 5);
  EXPECT_EQ(t->cursor_col(), 39);
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Maintenance, BlankingTheNameDeletesTheUserUntilPackRemovesIt) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "bob");
  ASSERT_TRUE(open_form(*t, "carol"));
  t->key("Ctrl-Y");
  t->key("PgDn");
  ASSERT_TRUE(at_menu(*t));
  {
    auto users = stored_users(po);
    ASSERT_EQ(users.size(), 4u);
    EXPECT_EQ(active_user(users, "CAROL"), nullptr);
    EXPECT_TRUE(users[1].deleted);
  }
  // Lookups and listings no longer see the user.
  t->send("XA");
  ASSERT_TRUE(t->wait_for("Enter the user's mail name ...", 24));
  t->send("carol\r");
  ASSERT_TRUE(t->wait_for("Unknown user name CAROL, press any key to return..."));
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  t->send("UL");
  ASSERT_TRUE(t->wait_for("2 users found, press any key to return...", 24));
  EXPECT_EQ(t->screen().find("CAROL"), std::string::npos);
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  // PACK removes the deleted records from the file.
  t->send("XP");
  ASSERT_TRUE(wait_until([&] { return stored_users(po).size() == 2; }));
  ASSERT_TRUE(at_menu(*t));
  auto users = stored_users(po);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_NE(active_user(users, "BOB"), nullptr);
  EXPECT_NE(active_user(users, "DAVE"), nullptr);
  t->send("UL");
  EXPECT_TRUE(t->wait_for("2 users found, press any key to return...", 24));
}

TEST(Maintenance, SavingLeftAlignsTheNameAndRightJustifiesThePhone) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "dave");
  ASSERT_TRUE(open_form(*t, "bob"));
  t->key("Ctrl-Y");
  t->send("  BOB");
  for (int i = 0; i < 5; ++i) t->key("Enter");  // to PHONE
  t->settle();
  ASSERT_EQ(t->cursor_row(), 16);
  t->key("Ctrl-Y");
  t->send("12 34");
  t->key("PgDn");
  ASSERT_TRUE(at_menu(*t));
  auto users = stored_users(po);
  const StoredUser* bob = active_user(users, "BOB");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->f.at("NAME"), "BOB" + std::string(13, ' '));
  EXPECT_EQ(bob->f.at("PHONE"), "   12 34");
  EXPECT_EQ(trim_blanks(bob->f.at("FULLNAME")), "Bob Brown");
  // Found by name again.
  ASSERT_TRUE(open_form(*t, "bob"));
  EXPECT_EQ(cells(*t, 16, 39, 8), "   12 34");
  t->key("Esc");
}

TEST(Maintenance, AOneCharacterNameIsRefusedInTheForm) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "dave");
  ASSERT_TRUE(open_form(*t, "bob"));
  t->key("Ctrl-Y");
  t->send("Q");
  t->key("Enter");
  t->settle(300);
  EXPECT_EQ(t->cursor_row(), 5);  // the cursor stays in the field
  t->key("PgDn");
  t->settle(300);
  EXPECT_EQ(t->cursor_row(), 5);
  EXPECT_TRUE(t->wait_for("PgDn to save", 21, 100));
  t->send("QZ");  // two characters: accepted
  t->key("PgDn");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_NE(active_user(stored_users(po), "QZ"), nullptr);
}

TEST(Maintenance, EnteringANewUser) {
  PostOffice po;
  three_users(po);
  auto t = start_at_menu(po, "bob");
  // A one-character name is refused at the prompt; a blank one returns without a word.
  t->send("XE");
  ASSERT_TRUE(shows_at(*t, "Enter the user's name (>1 char) ...", 24, 13));
  t->send("Z\r");
  t->settle(300);
  EXPECT_EQ(t->cursor_row(), 24);
  EXPECT_EQ(cells(*t, 24, 49, 1), "Z");
  t->key("Backspace");
  t->key("Ctrl-Y");
  t->key("Enter");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_EQ(stored_users(po).size(), 4u);

  // A name already in use.
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("bob\r");
  ASSERT_TRUE(t->wait_for("This user name is already in use", 24));
  EXPECT_EQ(t->row(24).substr(0, 71),
            std::string(14, ' ') + "This user name is already in use, press any key to exit..");
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_EQ(stored_users(po).size(), 4u);

  // BO differs from BOB: allowed, and the form opens on the new record.
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("bo\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  EXPECT_EQ(cells(*t, 5, 39, 3), "BO ");
  for (int i = 0; i < 3; ++i) t->key("Enter");  // to FULLNAME
  t->send("Bo Diddley");
  t->key("PgDn");
  ASSERT_TRUE(at_menu(*t));
  auto users = stored_users(po);
  ASSERT_EQ(users.size(), 5u);
  const StoredUser* bo = active_user(users, "BO");
  ASSERT_NE(bo, nullptr);
  EXPECT_EQ(trim_blanks(bo->f.at("FULLNAME")), "Bo Diddley");
  EXPECT_NE(active_user(users, "BOB"), nullptr);

  // Esc at once in the form keeps the new record with its name.
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("eve\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_NE(active_user(stored_users(po), "EVE"), nullptr);
  t->send("UL");
  EXPECT_TRUE(t->wait_for("5 users found, press any key to return...", 24));
}

// The first copy holds carol's record in the form; the second copy asks for it and waits.
::testing::AssertionResult waits_for_the_lock(VTerm& first, VTerm& second) {
  auto ok = open_form(first, "carol");
  if (!ok) return ok;
  second.send("XA");
  if (!second.wait_for("Enter the user's mail name ...", 24))
    return ::testing::AssertionFailure() << second.screen();
  second.send("carol\r");
  return shows_at(second, "Someone else is altering this record, please try again later.", 11, 10);
}

TEST(Maintenance, ASecondCopyWaitsForTheRecordLockThenSeesTheSavedValues) {
  PostOffice po;
  three_users(po);
  auto first = start_at_menu(po, "bob");
  auto second = start_at_menu(po, "dave");
  ASSERT_TRUE(waits_for_the_lock(*first, *second));
  for (int i = 0; i < 3; ++i) first->key("Enter");  // to FULLNAME
  first->key("Ctrl-Y");
  first->send("Carol King");
  first->key("PgDn");
  ASSERT_TRUE(at_menu(*first));
  // At its next try the second copy gets the form with what the first saved.
  ASSERT_TRUE(second->wait_for("PgDn to save, F1 for help, Esc aborts.", 21, 8000));
  EXPECT_EQ(cells(*second, 12, 39, 10), "Carol King");
  second->key("Esc");
  ASSERT_TRUE(at_menu(*second));

  // A key during the wait gives up without changing anything.
  ASSERT_TRUE(waits_for_the_lock(*first, *second));
  second->send(" ");
  ASSERT_TRUE(at_menu(*second));
  first->key("Esc");
  ASSERT_TRUE(at_menu(*first));
  EXPECT_EQ(trim_blanks(active_user(stored_users(po), "CAROL")->f.at("FULLNAME")), "Carol King");
}

TEST(Maintenance, ALetterTypedAsTheLockComesFreeAnswersTheWaitAndIsNotTypedIntoTheForm) {
  PostOffice po;
  three_users(po);
  auto first = start_at_menu(po, "bob");
  auto second = start_at_menu(po, "dave");
  ASSERT_TRUE(waits_for_the_lock(*first, *second));
  first->key("PgDn");
  ASSERT_TRUE(at_menu(*first));
  // The user sees the form take the message's place and types at once: that key was meant
  // for the message.
  ASSERT_TRUE(second->wait_for("PgDn to save, F1 for help, Esc aborts.", 21, 8000));
  second->send("r");
  ASSERT_TRUE(at_menu(*second));
  second->settle(300);
  EXPECT_TRUE(second->wait_for(kMenuQuit, 21, 100)) << "the letter reached the menu";
  auto users = stored_users(po);
  const StoredUser* carol = active_user(users, "CAROL");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(trim_blanks(carol->f.at("NAME")), "CAROL");
  // The record is free again: the form opens at once and takes what is typed.
  ASSERT_TRUE(open_form(*second, "carol"));
  for (int i = 0; i < 3; ++i) second->key("Enter");  // to FULLNAME
  second->key("Ctrl-Y");
  second->send("Carol King");
  second->key("PgDn");
  ASSERT_TRUE(at_menu(*second));
  users = stored_users(po);
  carol = active_user(users, "CAROL");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(trim_blanks(carol->f.at("FULLNAME")), "Carol King");
}

TEST(Maintenance, PackAndReindexWaitWhileAnotherCopyHasTheTableOpen) {
  for (const char* item : {"P", "R"}) {
    SCOPED_TRACE(item);
    PostOffice po;
    three_users(po);
    auto other = start_at_menu(po, "dave");  // holds the table open
    auto t = start_at_menu(po, "bob");
    t->send(std::string("X") + item);
    ASSERT_TRUE(shows_at(*t, "Another user is using this database, try again later.", 11, 17));
    EXPECT_TRUE(shows_at(*t, "Press any key to return ...", 13, 26));
    // Shown again at each try.
    t->settle(5500);
    EXPECT_TRUE(t->wait_for("Another user is using this database", 11, 100));
    t->send(" ");
    ASSERT_TRUE(at_menu(*t));
    EXPECT_EQ(stored_users(po).size(), 4u);  // nothing packed
    // The table is still usable: lookups and listings work.
    t->send("UL");
    ASSERT_TRUE(t->wait_for("3 users found, press any key to return...", 24));
    EXPECT_NE(t->screen().find("CAROL"), std::string::npos);
    t->send(" ");
    ASSERT_TRUE(at_menu(*t));
    ASSERT_TRUE(open_form(*t, "carol"));
    t->key("Esc");
    ASSERT_TRUE(at_menu(*t));
    // Once the other copy has ended, the work is done.
    other->send("Q");
    ASSERT_EQ(other->wait_exit(), 0);
    t->send(std::string("X") + item);
    if (std::string(item) == "P") {
      EXPECT_TRUE(wait_until([&] { return stored_users(po).size() == 3; }));
    }
    ASSERT_TRUE(at_menu(*t));
  }
}

TEST(Maintenance, AReadOnlySessionAlwaysGetsTheRefusalScreen) {
  int uid, gid;
  if (!nobody_account(&uid, &gid)) GTEST_SKIP() << "needs root to run as nobody";
  PostOffice po;
  three_users(po);
  chmod(po.path("MAILDATA.DBF").c_str(), 0444);
  chmod(po.path("MAILUSER.NTX").c_str(), 0444);
  RunOptions o;
  o.uid = uid;
  o.gid = gid;
  auto t = start_at_menu(po, "bob", o);
  EXPECT_EQ(cells(*t, 0, 78, 2), "RO");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    t->send("X");
    ASSERT_TRUE(shows_at(*t, "You're not allowed to do that.", 20, 25));
    EXPECT_TRUE(shows_at(*t, "Press any key... ", 22, 32));
    EXPECT_EQ(t->screen().find("(Xtra features)"), std::string::npos);
    int drawn = 0;
    for (int r = 7; r <= 18; ++r) {
      std::string line = t->row(r);
      EXPECT_EQ(trim_blanks(line.substr(0, 33)), "") << r;
      EXPECT_LE(trim_blanks(line.substr(33)).size(), 14u) << r;
      if (!trim_blanks(line).empty()) ++drawn;
    }
    EXPECT_GE(drawn, 10);
    t->send(" ");
    ASSERT_TRUE(at_menu(*t));
  }
  // The table file was not touched.
  struct stat st;
  ASSERT_EQ(stat(po.path("MAILDATA.DBF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(stored_users(po).size(), 4u);
}

}  // namespace
}  // namespace tavimo::test
