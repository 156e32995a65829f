/*
 * Runs the main menu as an endless loop: each turn draws the screen anew, lets the user choose,
 * and calls the function for that choice. The functions share the Session and return here when
 * done. The only exit in the loop itself is Quit, which throws ProgramEnd. ACCESS decides both the
 * help text and the action of the extra features item.
 */
#include "app/mainmenu.hh"

#include <string>
#include <vector>

#include "app/xtra.hh"
#include "directory/summ.hh"
#include "mail/newmail.hh"
#include "mail/oldmail.hh"
#include "runtime/widgets/menu.hh"
#include "send/getuser.hh"
#include "send/sendmail.hh"
#include "send/transfer.hh"
#include "session/banner.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// Compares the first two characters only, so the "**" that INITVAR sets does not count as
// read-only.
bool read_only(const Session& s) {
  return s.ACCESS.compare(0, 2, "RO") == 0;
}

// The order matters: main_menu switches on the position counted from 1, so the title is 1, R)ead
// is 2 and Q)uit is 8. Moving an item means changing the switch too.
std::vector<MenuItem> main_items(const Session& s) {
  return {
      {6, 33, "(Tavimo)", "Type the first letter of your choice or use the arrow keys to select."},
      {9, 32, "R)ead new mail   ", "Press the `Enter' key to read any new mail."},
      {11, 32, "S)end a message  ", "Press the `Enter' key to send a message to another user."},
      {13, 32, "T)ransfer a file ", "Press the `Enter' key to transfer a file to another user."},
      {15, 32, "V)iew old mail   ", "Press the `Enter' key to read all your mail, old and new."},
      {17, 32, "U)ser information", "Press the `Enter' key for to list users available by mail."},
      {19, 32, "X)tra features   ",
       read_only(s) ? "You're not allowed to do that."
                    : "Press `Enter' for other miscellaneous functions."},
      {21, 32, "Q)uit the program", "Press the `Enter' key to leave this program"},
  };
}

}  // namespace

void draw_main_menu(Session& s) {
  Runtime& rt = s.rt;
  rt.clear();
  draw_banner(rt);
  rt.say(0, 78, s.ACCESS);
  rt.say(9, 10, "Options:");
}

void main_menu(Session& s) {
  Runtime& rt = s.rt;
  for (;;) {
    draw_main_menu(s);
    int CHOICE = 0;
    CHOICE = menu_to(rt, main_items(s), CHOICE);
    switch (CHOICE) {
      case 2:
        NEWMAIL(s);
        break;
      case 3:
        SENDMAIL(s);
        break;
      case 4:
        GETUSER(s);
        // GETUSER's outcome is read from the table's found state; without a found record there is
        // nobody to transfer to and the menu returns.
        if (rt.table.found()) TRANSFER(s);
        break;
      case 5:
        OLDMAIL(s);
        break;
      case 6:
        SUMM(s);
        break;
      case 7:
        if (read_only(s)) {
          FINGER(s);
        } else {
          XTRA(s);
        }
        break;
      case 8:
        rt.clear();
        rt.refresh();
        throw ProgramEnd{0, {}};
      default:  // 0 (Esc) and 1 (the title) only draw the menu again
        break;
    }
  }
}

}  // namespace tavimo
