#include "directory/printjob.hh"

#include <algorithm>

#include "runtime/runtime.hh"
#include "runtime/text/decode.hh"
#include "session/expansion.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

// Printer echo is on only inside the job, whatever way the job is left.
struct EchoOn {
  explicit EchoOn(Output& out) : out_(out) { out_.print = true; }
  ~EchoOn() { out_.print = false; }
  EchoOn(const EchoOn&) = delete;
  EchoOn& operator=(const EchoOn&) = delete;
  Output& out_;
};

// Polls without waiting for long, so a printer coming on line starts the job at once.
constexpr double kPollSeconds = 0.05;

// A printer command that cannot be run is no matter of power or paper: its name and the
// reason go on the message's row and the row above it.
void say_unrunnable(Runtime& rt, int msg_row, int msg_col, const std::string& program,
                    const std::string& reason) {
  // Moved to the left as far as a long name or reason needs.
  auto line = [&](int row, const std::string& text) {
    rt.clear_eol(row, 0);
    const int len = static_cast<int>(from_utf8(text).size());
    rt.say(row, std::max(0, std::min(msg_col, kCols - len)), text);
  };
  line(msg_row > 0 ? msg_row - 1 : msg_row + 1, "(" + reason + ")");
  line(msg_row, "The printer command " + program + " could not be run, press any key to return...");
}

}  // namespace

bool print_job(Session& s, int msg_row, int msg_col, const std::function<void()>& content) {
  Runtime& rt = s.rt;
  std::string program, reason;
  if (!rt.printer.ready()) {
    if (rt.printer.unrunnable(&program, &reason)) {
      say_unrunnable(rt, msg_row, msg_col, program, reason);
    } else {
      rt.say(msg_row, msg_col,
             std::string("The printer is not connected properly,") + " press any key to return...");
    }
    rt.out.text("\x07");
    for (;;) {
      if (rt.printer.ready()) break;
      if (rt.kb.inkey(kPollSeconds) != 0) return false;
    }
  }
  auto not_run = [&] {
    say_unrunnable(rt, msg_row, msg_col, program, reason);
    rt.out.text("\x07");
    rt.kb.wait_key();
    return true;
  };
  for (;;) {
    bool abandoned = false;
    program.clear();
    {
      EchoOn echo(rt.out);
      try {
        rt.out.printer_bytes(EXPANSION(rt, s.PRESETBK));
        rt.out.printer_bytes(EXPANSION(rt, s.PRREPOBK));
        content();
        rt.out.printer_bytes("\r\x0c");
        rt.out.flush_printer();
      } catch (const PrintAbandoned&) {
        // The rest of the content and the page eject are not sent.
        rt.printer.discard();
        abandoned = true;
      } catch (const PrinterNotRun& e) {
        rt.printer.discard();
        program = e.program;
        reason = e.reason;
      }
    }
    if (!program.empty()) {
      rt.printer.finish();
      return not_run();
    }
    if (abandoned) {
      rt.printer.finish();
      return true;
    }
    if (!rt.printer.active() || rt.printer.finish()) return true;
    if (rt.printer.not_started(&program, &reason)) return not_run();
    // The print command took the whole job and then failed: its output is lost, so a retry
    // sends the job again.
    try {
      const std::string& proc = rt.kb.current_proc();
      if (!rt.errors->print_error(ErrorWhere{proc.empty() ? "<startup>" : proc}.raised()))
        return true;
    } catch (const PrintAbandoned&) {
      return true;
    }
  }
}

}  // namespace tavimo
