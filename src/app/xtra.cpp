/*
 * Offers the second menu, for upkeep of users, settings and the database, and passes the choice to
 * the function that does the work. XTRA handles one choice and returns, after which the main menu
 * draws itself again. FINGER is what the main menu calls instead when the session is read-only, so
 * XTRA makes no access test of its own.
 */
#include "app/xtra.hh"

#include <string>
#include <vector>

#include "directory/alter.hh"
#include "directory/userdb.hh"
#include "runtime/runtime.hh"
#include "runtime/widgets/dbedit.hh"
#include "runtime/widgets/menu.hh"
#include "send/getuser.hh"
#include "session/session.hh"
#include "session/settings.hh"

namespace tavimo {

void XTRA(Session& s) {
  Runtime& rt = s.rt;
  // Declared outside the block so that the "XTRA" scope has ended before the chosen function runs.
  int choice = 0;
  {
    ProcScope proc(rt.kb, "XTRA");
    // Clears from row 6 down only, so the rows above, drawn by the main menu, stay.
    rt.clear_eos(6, 0);
    std::vector<MenuItem> items = {
        {6, 33, "(Xtra features)",
         "Type the first letter of your choice or use the arrow keys to select."},
        {9, 32, "A)lter a user   ", "Press the `Enter' key to alter the details of an item."},
        {11, 32, "E)nter a user   ", "Press the `Enter' key to enter a new item."},
        {13, 32, "D)efine F keys  ",
         "Press the `Enter' key to change the strings assigned to the function keys."},
        {15, 32, "P)ack           ",
         "Press the `Enter' key to remove deleted records from the database."},
        {17, 32, "R)eindex        ", "Press the `Enter' key to rebuild the index files."},
        {19, 32, "S)etup stuff    ",
         "Press the `Enter' key to set up for a new printer or alter the date type."},
        {21, 32, "X)amine database", "Press the `Enter' key to examine the database."},
    };
    rt.say(9, 10, "Options:");
    // The result is the item's position counted from 1, so the switch below depends on the order
    // of the list: A)lter is 2, X)amine is 8. Other values, such as 1 for the title, fall through
    // to default and go back.
    choice = menu_to(rt, items, 0);
  }
  switch (choice) {
    case 2:
      GETUSER(s);
      // ALTER works on the record GETUSER found, so it is skipped when there is none.
      if (rt.table.found()) ALTER(s);
      break;
    case 3:
      ENTER(s);
      break;
    case 4:
      DEFFUNC(s);
      break;
    case 5:
      PACK(s);
      break;
    case 6:
      REINDEX(s);
      break;
    case 7:
      SETSTUFF(s);
      break;
    case 8:
      dbedit(rt);
      break;
    default:
      break;
  }
}

void FINGER(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "FINGER");
  static const char* const picture[12] = {
      "     .-.",     "     | |",     "     | |",     "     | |",     "  .-.| |.-.", " .| || || |",
      " ||  ' '  '|", " |         |", " |         |", "  \\       /", "   \\     /", "    |_____|",
  };
  rt.clear();
  // The twelve lines fill rows 7 to 18, which leaves row 19 empty above the message.
  for (int i = 0; i < 12; ++i) rt.say(7 + i, 33, picture[i]);
  rt.say(20, 25, "You're not allowed to do that.");
  rt.tone(100, 18);
  rt.out.newline();
  rt.out.newline();
  rt.out.text(std::string(32, ' ') + "Press any key... ");
  // Holds the picture until a key is pressed, because the main menu clears the screen as soon as
  // this returns.
  rt.kb.wait_key();
}

}  // namespace tavimo
