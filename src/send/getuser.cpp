#include "send/getuser.hh"

#include <vector>

#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/form.hh"
#include "session/session.hh"

namespace tavimo {

namespace {}  // namespace

void GETUSER(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "GETUSER");
  // Going to the top clears the found flag: every way out but a hit reports "not found".
  rt.table.go_top();

  std::string USERNAME(16, ' ');
  rt.clear_eol(24, 0);
  rt.say(24, 18, "Enter the user's mail name ...");
  std::vector<Get> gets{Get::var(24, 49, "USERNAME", USERNAME, "@!")};
  gets[0].cp437 = true;  // compared with table text
  ReadResult r = read_gets(rt, gets);
  if (r.exit_key == 27 || trim(USERNAME).empty()) return;

  // The whole padded field is the key, so all 16 characters must match.
  USERNAME.resize(16, ' ');
  if (rt.table.seek(USERNAME) && rt.table.found()) return;

  rt.clear_eos(23, 0);
  rt.screen.move(23, 0);
  rt.out.newline();
  rt.out.text(std::string(15, ' ') + "Unknown user name " + trim(USERNAME) +
              ", press any key to return...");
  rt.kb.wait_key();
}

}  // namespace tavimo
