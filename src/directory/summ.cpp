#include "directory/summ.hh"

#include <string>

#include "directory/printjob.hh"
#include "runtime/runtime.hh"
#include "runtime/widgets/menu.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

const char* const kHeading =
    "Mail Name        Full Name                Location"
    "            Phone    Groups";

// One user's line: the fields at their stored widths, untrimmed. Built in `line`, whose room
// the next line reuses: a printout builds thousands.
const std::string& listing_line(Table& t, std::string& line) {
  static const std::string kName = "NAME", kFullName = "FULLNAME", kLocation = "LOCATION",
                           kPhone = "PHONE", kGroups = "GROUPS";
  line.clear();
  line += t.get(kName);
  line += ' ';
  line += t.get(kFullName);
  line += ' ';
  line += t.get(kLocation);
  line += t.get(kPhone);
  line += ' ';
  line += t.get(kGroups);
  return line;
}

void LISTUSERS(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "LISTUSERS");
  int count = 0;
  std::string line;
  rt.table.go_top();
  rt.say(23, 0, kHeading);
  while (!rt.table.eof()) {
    if (count > 0 && count % 23 == 0) {
      rt.screen.move(23, 79);
      rt.out.newline();
      rt.out.text("Press Esc to quit, any other key to continue...");
      if (rt.kb.wait_key() == key::kEsc) return;
    }
    rt.say(24, 0, listing_line(rt.table, line));
    rt.screen.scroll(count > 22 ? 1 : 0, 0, 24, 79, 1, rt.colors.standard);
    ++count;
    rt.table.skip(1);
    if (rt.kb.inkey() == key::kEsc) return;
  }
  rt.screen.move(23, 79);
  rt.out.newline();
  rt.out.text(std::to_string(count) + " users found, press any key to return...");
  rt.kb.wait_key();
}

void PRINTLIST(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "PRINTLIST");
  print_job(s, 12, 8, [&] {
    // From the top each time: a job that is sent again starts over.
    rt.table.go_top();
    rt.out.newline();
    rt.out.text(kHeading);
    // The keyboard is asked now and then, not for every line: a poll costs system calls.
    constexpr int kPollEvery = 64;
    std::string line;
    for (int n = 0; !rt.table.eof(); ++n) {
      if (n % kPollEvery == 0 && rt.kb.inkey() == key::kEsc) break;
      rt.out.newline();
      rt.out.text(listing_line(rt.table, line));
      rt.table.skip(1);
    }
  });
}

}  // namespace

void SUMM(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SUMM");
  rt.clear_eos(6, 0);
  const std::string list_msg = "Press `Enter' to list all the users on the mail system.";
  std::vector<MenuItem> items = {
      {6, 32, "(Summaries Menu)",
       "Type the first letter of your choice or use the arrow keys to select."},
      {10, 34, "L)ist users", list_msg},
      {12, 34, "P)rint list", list_msg},
      {21, 32, "Q)uit this menu", "Press the `Enter' key to leave this menu."},
  };
  rt.say(10, 10, "Options:");
  int choice = menu_to(rt, items, 0);
  rt.clear();
  // Choices count from 1 and the caption is item 1, so 2 is the list and 3 the printout.
  if (choice == 2) LISTUSERS(s);
  if (choice == 3) PRINTLIST(s);
}

}  // namespace tavimo
