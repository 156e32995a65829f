// Takes the screen captures shown in README.md from the running program: the main menu and a
// message being read, on a small post office made for the purpose.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "driver/vterm_driver.hh"

using tavimo::test::RunOptions;
using tavimo::test::VTerm;

namespace {

// The result is the raw status from std::system, so callers only compare it with 0.
int run(const std::string& cmd) {
  return std::system(cmd.c_str());
}

std::string quote(const std::string& s) {
  return "'" + s + "'";
}

// The screen as a fenced block, trailing blanks and empty last rows dropped.
std::string block(VTerm& t) {
  std::istringstream in(t.screen());
  std::string line, out, pending;
  while (std::getline(in, line)) {
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) {
      // Empty rows are held back until a later row has text: "A  ", "", "B", "", "" becomes "A",
      // "", "B", and the last two are never written.
      pending += "\n";
      continue;
    }
    out += pending + line + "\n";
    pending.clear();
  }
  return "```text\n" + out + "```\n";
}

bool expect(VTerm& t, const std::string& text) {
  if (t.wait_for(text, -1, 10000)) return true;
  std::cerr << "capture: the program did not show \"" << text << "\"; the screen was:\n"
            << t.screen();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tavimo_capture TAVIMO TAVIMO-ADMIN WORKDIR\n";
    return 2;
  }
  const std::string tavimo = argv[1], admin = argv[2], dir = argv[3];
  // Whatever WORKDIR held is deleted, so each run starts from an empty folder.
  run("rm -rf " + quote(dir));
  mkdir(dir.c_str(), 0755);
  const std::string a = quote(admin) + " --dir " + quote(dir) + " ";
  // Standard output carries the captures, so the admin program's own output is kept out of it.
  const std::string quiet = " >/dev/null";
  if (run(a + "init" + quiet) != 0 ||
      run(a + "add ALICE --maildir " + quote(dir + "/mail/alice") +
          " --fullname 'Alice Archer' --location 'Room 12' --phone 4711 --groups A" + quiet) != 0 ||
      run(a + "add BOB --maildir " + quote(dir + "/mail/bob") +
          " --fullname 'Bob Baker' --location 'Room 14' --phone 4712 --groups AB" + quiet) != 0)
    return 1;
  {
    // The stream does not create folders, so this must follow the add of ALICE; the block closes
    // the file before the program starts.
    std::ofstream msg(dir + "/mail/alice/L2033300.NEW", std::ios::binary);
    msg << "From: BOB \r\nTo:   ALICE, B\r\nDate: 20/12/26  09:15:00\r\n\r\n"
           "Hello Alice,\r\n\r\nthe printer on the second floor is back. The toner is in\r\n"
           "the cupboard beside it.\r\n\r\nBob\r\n\x1a";
  }
  RunOptions o;
  o.cwd = dir;
  o.env["MAILID"] = "alice";
  VTerm t(tavimo, o);
  if (!expect(t, "do you want to read it?")) return 1;
  t.send("n");
  if (!expect(t, "Options:")) return 1;
  // The awaited text can appear before the rest of the screen is drawn.
  t.settle(300);
  std::string menu = block(t);
  t.send("r");
  if (!expect(t, "Press Enter or F10 to continue")) return 1;
  t.settle(300);
  std::string reading = block(t);
  t.key("Esc");
  t.send("q");
  t.wait_exit(5000);
  // Printed only once both screens were taken, so a failed run leaves no partial captures on
  // standard output.
  std::cout << "<!-- capture:main-menu -->\n" << menu << "<!-- /capture:main-menu -->\n";
  std::cout << "<!-- capture:reading -->\n" << reading << "<!-- /capture:reading -->\n";
  return 0;
}
