// The user listings end to end at 1,000 and 10,000 users:
//  - to the screen, a key at every pause, against `more` paging through the same lines in
//    the same pseudo-terminal;
//  - to the printer (a file), from the key until the menu is back, against `cat` of the same
//    lines into a file.
//
//   listing_e2e [--rounds N] [--smoke]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e_office.hh"

namespace tavimo::bench {
namespace {

const char kHeading[] =
    "Mail Name        Full Name                Location            Phone    Groups";
const char kPause[] = "Press Esc to quit, any other key to continue...";

void fail(test::VTerm& t, const std::string& what) {
  std::fprintf(stderr, "listing_e2e: %s:\n%s\n", what.c_str(), t.screen().c_str());
  std::exit(2);
}

// The listing's lines as the program shows them, for the baselines.
std::string listing_text(int users) {
  std::vector<std::string> names;
  for (int i = 0; i < users; ++i) names.push_back(user_name(i));
  std::vector<int> order(static_cast<size_t>(users));
  for (int i = 0; i < users; ++i) order[size_t(i)] = i;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
  std::string out = std::string(kHeading) + "\n";
  for (int i : order) {
    std::string phone = std::to_string(1000 + i % 9000);
    out += pad(user_name(i), 16) + " " + pad("Full Name " + std::to_string(i), 24) + " " +
           pad("Room " + std::to_string(i % 500), 20) + std::string(8 - phone.size(), ' ') + phone +
           " " + pad("AB", 8) + "\n";
  }
  return out;
}

// Whether `text` shows on row r (-1: anywhere) within timeout_ms, reading output as it
// comes. VTerm::wait_for then also waits for the screen to stop changing; timed, that margin
// would be added to every figure here and to none of the baselines run without a terminal.
bool shown(test::VTerm& t, const std::string& text, int r, int timeout_ms) {
  auto t0 = Clock::now();
  for (;;) {
    t.settle(0);  // what has come so far
    if ((r >= 0 ? t.row(r) : t.screen()).find(text) != std::string::npos) return true;
    if (seconds_since(t0) * 1000 >= timeout_ms) return false;
    t.settle(1);  // more, until a millisecond passes without any
  }
}

// Whether the bottom row shows `prompt` with the cursor right after it: the page is drawn
// whole (a page being drawn may still show the last prompt under rows already new).
bool at_prompt(test::VTerm& t, const std::string& prompt) {
  std::string bottom = t.row(24);
  size_t at = bottom.find(prompt);
  if (at == std::string::npos) return false;
  size_t end = bottom.find_last_not_of(' ') + 1;
  return t.cursor_row() == 24 && size_t(t.cursor_col()) == end;
}

// Presses a key whenever `prompt` shows on the bottom row over rows that it has not seen
// yet, until `done` shows.
void page_through(test::VTerm& t, const std::string& prompt, const std::string& done) {
  std::string last;
  auto progress = Clock::now();
  for (;;) {
    if (seconds_since(progress) > 30) fail(t, "no progress for 30 seconds");
    if (shown(t, done, -1, 0)) return;
    if (shown(t, prompt, 24, 20) && at_prompt(t, prompt)) {
      std::string above = t.row(23);
      if (above != last) {
        last = above;
        t.send(" ");
        progress = Clock::now();
      }
    } else if (!t.running()) {
      fail(t, "ended before \"" + done + "\"");
    }
  }
}

test::VTerm* at_summaries(const std::string& office) {
  test::RunOptions o;
  o.cwd = office;
  o.env["MAILID"] = "ALICE";
  o.env["TAVIMO_PRINTER"] = office + "/printer.out";
  auto* t = new test::VTerm(tavimo_binary(), o);
  if (!t->wait_for("S)end a message", 11, 20000)) fail(*t, "no main menu");
  t->send("U");
  if (!t->wait_for("(Summaries Menu)", 6)) fail(*t, "no summaries menu");
  t->settle(30);
  return t;
}

double screen_listing(const std::string& office, int users) {
  std::unique_ptr<test::VTerm> t(at_summaries(office));
  auto t0 = Clock::now();
  t->send("L");
  page_through(*t, kPause, std::to_string(users) + " users found, press any key to return...");
  double s = seconds_since(t0);
  t->send(" ");
  t->wait_for("S)end a message", 11);
  t->send("Q");
  t->wait_exit();
  return s;
}

double more(const std::string& office) {
  test::RunOptions o;
  o.cwd = office;
  o.args = {office + "/listing.txt"};
  auto t0 = Clock::now();
  test::VTerm t("/usr/bin/more", o);
  std::string last;
  while (t.running()) {
    if (shown(t, "(END)", 24, 0)) {
      t.send("q");  // this more waits at the end of the file
      t.wait_exit();
      break;
    }
    if (shown(t, "--More--", 24, 20) && at_prompt(t, "--More--")) {
      std::string above = t.row(23);
      if (above != last) {
        last = above;
        t.send(" ");
      }
    }
  }
  return seconds_since(t0);
}

double printed_listing(const std::string& office, int users) {
  std::filesystem::remove(office + "/printer.out");
  std::unique_ptr<test::VTerm> t(at_summaries(office));
  auto t0 = Clock::now();
  t->send("P");
  if (!shown(*t, "S)end a message", 11, 600000)) fail(*t, "no menu after printing");
  double s = seconds_since(t0);
  if (!t->wait_for("S)end a message", 11)) fail(*t, "the menu did not stay");
  t->send("Q");
  t->wait_exit();
  std::ifstream f(office + "/printer.out", std::ios::binary | std::ios::ate);
  if (long(f.tellg()) < long(users) * 70) {
    std::fprintf(stderr, "listing_e2e: the printout is short\n");
    std::exit(2);
  }
  return s;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 5);
  std::vector<int> sizes = smoke ? std::vector<int>{50} : std::vector<int>{1000, 10000};
  for (int users : sizes) {
    const std::string office = bench_root("listing");
    build_office(office, {users, false, true, 0});
    {
      std::ofstream f(office + "/listing.txt", std::ios::binary);
      f << listing_text(users);
    }
    std::vector<double> m = interleaved(
        rounds, {[&] { return more(office); }, [&] { return screen_listing(office, users); },
                 [&] {
                   return run_process({"cat", office + "/listing.txt"}, "", office + "/cat.out");
                 },
                 [&] { return printed_listing(office, users); }});
    std::string n = count(users);
    row("user listing to the screen, " + n + " users, a key at every pause", format_seconds(m[1]),
        "`more` on the same lines: " + format_seconds(m[0]), m[1] / m[0], "3x");
    row("user listing to the printer (a file), " + n + " users", format_seconds(m[3]),
        "`cat` of the same lines to a file: " + format_seconds(m[2]), m[3] / m[2], "5x");
    remove_root(office);
  }
  return 0;
}
