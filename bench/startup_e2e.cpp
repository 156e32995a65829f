// Start-up end to end at 100,000 users against the same with a 10-user office, MAILDIR in
// upper case as the maintenance screen stores it, each user with a mail directory:
//  - `tavimo check` for a user without mail, until it ends;
//  - the interactive start, until the title screen shows;
//  - the peak resident memory of a session that starts and lists users for a few pages.
//
//   startup_e2e [--rounds N] [--smoke]
#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e_office.hh"

namespace tavimo::bench {
namespace {

test::RunOptions options(const std::string& office, std::vector<std::string> args = {}) {
  test::RunOptions o;
  o.cwd = office;
  o.args = std::move(args);
  o.env["MAILID"] = "U00007";
  return o;
}

void fail(test::VTerm& t, const std::string& what) {
  std::fprintf(stderr, "startup_e2e: %s:\n%s\n", what.c_str(), t.screen().c_str());
  std::exit(2);
}

double check(const std::string& office) {
  auto t0 = Clock::now();
  test::VTerm t(tavimo_binary(), options(office, {"check"}));
  int status = t.wait_exit(60000);
  double s = seconds_since(t0);
  if (status != 0) fail(t, "check ended with " + std::to_string(status));
  return s;
}

double start(const std::string& office) {
  auto t0 = Clock::now();
  test::VTerm t(tavimo_binary(), options(office));
  if (!t.first_shows("Tavimo V2.4d", 6, 60000)) fail(t, "no title screen");
  return seconds_since(t0);
}

long session_peak_kb(const std::string& office, int pages) {
  test::VTerm t(tavimo_binary(), options(office));
  if (!t.wait_for("S)end a message", 11, 60000)) fail(t, "no main menu");
  t.send("U");
  if (!t.wait_for("(Summaries Menu)", 6)) fail(t, "no summaries menu");
  t.send("L");
  for (int page = 0; page < pages; ++page) {
    if (!t.wait_for("Press Esc to quit, any other key to continue...", 24, 60000))
      fail(t, "no listing");
    t.send(" ");
    t.settle(30);
  }
  if (pages == 0 && !t.wait_for(" users found, press any key to return...", 24))
    fail(t, "no count");
  t.key("Esc");
  if (!t.wait_for("S)end a message", 11, 60000)) fail(t, "no menu after the listing");
  long kb = peak_kb(t.pid());
  t.send("Q");
  t.wait_exit(5000);
  return kb;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 15);
  const int big = smoke ? 100 : 100000;
  const std::string root = bench_root("startup");
  const std::string small_office = root + "/small", big_office = root + "/big";
  build_office(small_office, {10, true, true, 0});
  build_office(big_office, {big, true, true, 0});
  // Warm: every run finds the files in the page cache.
  check(small_office);
  check(big_office);
  std::vector<double> m =
      interleaved(rounds, {[&] { return check(small_office); }, [&] { return check(big_office); },
                           [&] { return start(small_office); }, [&] { return start(big_office); }});
  row("`tavimo check`, 100,000 users, upper-case MAILDIR, no mail", format_seconds(m[1]),
      "the same with a 10-user office: " + format_seconds(m[0]), m[1] / m[0], "1.5x");
  row("start-up to the title screen, 100,000 users, upper-case MAILDIR", format_seconds(m[3]),
      "the same with a 10-user office: " + format_seconds(m[2]), m[3] / m[2], "1.5x");
  if (!smoke) {
    long small_kb = session_peak_kb(small_office, 0);
    long big_kb = session_peak_kb(big_office, 5);
    char measured[64], base[96];
    std::snprintf(measured, sizeof measured, "%.1f MB", big_kb / 1024.0);
    std::snprintf(base, sizeof base, "the same session with a 10-user office: %.1f MB",
                  small_kb / 1024.0);
    row("peak resident memory, 100,000 users (start-up, 5 pages of the user list)", measured, base,
        double(big_kb) / double(small_kb), "under 16 MB");
  }
  remove_root(root);
  return 0;
}
