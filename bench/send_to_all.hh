// One send to `*` by the real program in a pseudo-terminal, timed from F10 until the delivery
// report asks for a key, and the mail directories emptied again afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e_office.hh"

namespace tavimo::bench {

inline const std::string kBody = "The quick brown fox jumps over the lazy dog.";

// Empties every mail directory; the number of files there were.
inline int empty_mail_dirs(const std::string& office, int users) {
  int n = 0;
  for (int i = 0; i < users; ++i)
    for (const auto& e : std::filesystem::directory_iterator(mail_dir(office, i))) {
      std::filesystem::remove(e.path());
      ++n;
    }
  return n;
}

// `o` may put the program elsewhere (another workstation's mount namespace).
inline double send_all(const std::string& office, int users, test::RunOptions o = {}) {
  o.cwd = office;
  o.env["MAILID"] = "ALICE";
  test::VTerm t(tavimo_binary(), o);
  auto need = [&](const std::string& text, int row, int ms) {
    if (!t.wait_for(text, row, ms)) {
      std::fprintf(stderr, "bench: no \"%s\":\n%s\n", text.c_str(), t.screen().c_str());
      std::exit(2);
    }
  };
  need("S)end a message", 11, 20000);
  t.send("S");
  need("User(s)/Group(s) to send to ..", 24, 5000);
  t.send("*");
  t.key("Enter");
  need("Press F1 for help, F10 to send, Esc to abort", 24, 5000);
  t.send(kBody);
  t.settle(50);
  auto t0 = Clock::now();
  t.key("F10");
  need("Press any key to continue...", 24, 3600 * 1000);
  double s = seconds_since(t0);
  t.send(" ");
  need("S)end a message", 11, 10000);
  t.send("Q");
  t.wait_exit(5000);
  if (int n = empty_mail_dirs(office, users); n != users) {
    std::fprintf(stderr, "bench: %d of %d users reached\n", n, users);
    std::exit(2);
  }
  return s;
}

}  // namespace tavimo::bench
