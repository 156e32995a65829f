#include "help/reporter.hh"

#include <cstdio>

#include "runtime/expr/expr.hh"
#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/alert.hh"
#include "runtime/widgets/memoedit.hh"

namespace tavimo {
namespace {

// A printer command's message in the printer alert: lines of the alert's width, a few.
constexpr int kSaidWidth = 50;
constexpr size_t kSaidLines = 3;

std::string trim_left(std::string s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? "" : s.substr(i);
}

// The last two digits, filled with a zero: 5 gives 05 and 1994 gives 94.
std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

}  // namespace

std::string ETOC(const Runtime& rt, const std::optional<Value>& v) {
  if (!v || std::holds_alternative<Nil>(*v)) return "<undefined>";
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  if (auto* b = std::get_if<bool>(&*v)) return *b ? ".T." : ".F.";
  if (auto* n = std::get_if<double>(&*v)) return trim_left(number_to_text(*n));
  const Date& d = std::get<Date>(*v);
  // Year 0 marks the empty date, shown as blanks between the slashes.
  if (d.year == 0) return "  /  /  ";
  // 3 February 1994 comes out as 03/02/94 with British dates and as 02/03/94 otherwise.
  return rt.set.british_dates ? two(d.day) + "/" + two(d.month) + "/" + two(d.year)
                              : two(d.month) + "/" + two(d.day) + "/" + two(d.year);
}

// Without a model there is no Expression line. Operands are numbered from _1; a missing one
// appears as type U with a blank value, not with ETOC's <undefined>.
std::vector<std::string> Reporter::report_lines(const Runtime& rt, const ErrorWhere& at,
                                                const std::string& description,
                                                const std::optional<std::string>& model,
                                                const std::vector<std::optional<Value>>& operands) {
  std::vector<std::string> lines = {
      "An error has occured while running this program.",
      "Following is information that the programmer will",
      "require to correct this problem:",
      " ",
      "     Procedure  = " + (at.proc.empty() ? std::string("<startup>") : at.proc),
      "     Line #     = " + std::to_string(at.line),
      "     Error Type = " + description,
  };
  if (model) lines.push_back("     Expression = " + *model);
  for (size_t i = 0; i < operands.size(); ++i) {
    const auto& op = operands[i];
    const char* type = op ? type_letter(*op) : "U";
    std::string value = op && !std::holds_alternative<Nil>(*op) ? ETOC(rt, op) : " ";
    lines.push_back("         _" + std::to_string(i + 1) + " (" + type + ") = " + value);
  }
  lines.push_back(" ");
  lines.push_back("This program cannot continue, though a printout of");
  lines.push_back("this screen should be saved for the programmer.");
  return lines;
}

// Must be called before to_screen(), which overwrites the three switches read here.
Reporter::OutputState Reporter::record() {
  return {GETDEVICE_(rt_), GETPRINT(rt_), GETCONSOLE(rt_)};
}

void Reporter::to_screen() {
  rt_.out.device_printer = false;
  rt_.out.print = false;
  rt_.out.console = true;
}

// Writes only the switches that differ from what to_screen() sets, so it restores the recorded
// state only when to_screen() was the last to change them.
void Reporter::put_back(const OutputState& s) {
  if (s.device) rt_.out.device_printer = true;
  if (s.print) rt_.out.print = true;
  if (!s.console) rt_.out.console = false;
}

// Leaves by throwing, so nothing after a call to it runs. That is why open_error has no return
// value at its end.
void Reporter::end_program(bool keep_screen) {
  if (rt_.fallback.armed()) rt_.fallback.disarm();
  ProgramEnd end;
  end.status = 1;
  end.keep_screen = keep_screen;
  throw end;
}

void Reporter::standard_report(const std::string& title, std::vector<std::string> lines) {
  to_screen();
  AlertRequest req;
  req.title = title;
  req.instruction = "Print Screen For Programmer  (Y/N)";
  req.responses = std::vector<std::string>{"Y", "N"};
  // The alert stays on the screen so that the first PRT_SCRN can print it. The picture in r.saved
  // is then put back and printed too, before the page is ejected. Whatever the answer, the program
  // ends.
  req.restore_screen = false;
  req.lines = std::move(lines);
  AlertResult r = KVXOOPS(rt_, req);
  if (r.action == "Y") {
    PRT_SCRN(rt_);
    rt_.screen.restore(r.saved);
    PRT_SCRN(rt_);
    EJECT(rt_);
  }
  end_program(true);
}

Value Reporter::expr_error(const ErrorWhere& at, const std::string& description,
                           const std::string& model,
                           const std::vector<std::optional<Value>>& operands) {
  // The one expression error that does not end the program. A model with % yields its first
  // operand, so 7 % 0 gives 7; other divisions give 0.
  if (description.rfind("zero divide", 0) == 0) {
    if (model.find('%') != std::string::npos && !operands.empty() && operands[0])
      return *operands[0];
    return 0.0;
  }
  std::vector<std::optional<Value>> three = operands;
  // Brings the list to exactly three, so the report shows _1 to _3 whatever the operator; the
  // places added are empty and appear as U.
  three.resize(3);
  standard_report("Runtime Error - Expression", report_lines(rt_, at, description, model, three));
}

void Reporter::undef_error(const ErrorWhere& at, const std::string& description,
                           const std::string& name) {
  // The missing name is passed as the value of operand _1, and the model is just that operand.
  standard_report("Runtime Error - Undefined",
                  report_lines(rt_, at, description, std::string("_1"), {Value(name)}));
}

void Reporter::misc_error(const ErrorWhere& at, const std::string& description) {
  std::string d = description;
  if (d.rfind("type mismatch", 0) == 0) d += " in field REPLACE";
  standard_report("Runtime Error - Miscellaneous", report_lines(rt_, at, d, std::nullopt, {}));
}

void Reporter::db_error(const ErrorWhere& at, const std::string& description) {
  standard_report("Runtime Error - Database", report_lines(rt_, at, description, std::nullopt, {}));
}

// True asks the caller to try the open again. P, Q and any other answer end the program.
bool Reporter::open_error(const ErrorWhere& at, const std::string& command, const std::string& file,
                          bool neterr) {
  // A table in use by others is no matter for an alert: the caller sees neterr() and decides, as
  // the exclusive-open wait of PACK and REINDEX does with its own message and retry.
  if (neterr && command == "USE") return false;
  OutputState saved = record();
  to_screen();
  AlertRequest req;
  req.title = "Runtime Error";
  req.instruction = "R = Retry   P = Print Screen and Quit   Q = Quit";
  req.responses = std::vector<std::string>{"R", "P", "Q"};
  req.lines = {"An Open Error has occured. Some causes of this are:",
               "",
               "     A disk drive door is open",
               "     A diskette is not in place",
               "     A serial printer is not responding",
               "",
               "If it helps, the computer is trying to:",
               "",
               "    " + command + " " + (file.empty() ? std::string(" ") : file),
               "",
               "If the problem can be corrected, please do so and",
               "press R (Retry). Otherwise this program cannot",
               "continue, though a printout of this screen should be",
               "saved for the programmer."};
  AlertResult r = KVXOOPS(rt_, req);
  if (r.action == "R") {
    put_back(saved);
    return true;
  }
  if (r.action == "P") {
    // The second alert is shown only to be printed. This queued Enter answers it, so the user need
    // not press another key.
    rt_.kb.keyboard("\r");
    AlertRequest second;
    second.title = "Runtime Error - Open";
    second.instruction = "Runtime Error - Open";
    second.restore_screen = false;
    second.lines = report_lines(rt_, at, "open error", command, {Value(file)});
    AlertResult r2 = KVXOOPS(rt_, second);
    PRT_SCRN(rt_);
    rt_.screen.restore(r2.saved);
    PRT_SCRN(rt_);
    EJECT(rt_);
  }
  // The alert is closed: nothing of the report is left to keep.
  end_program(false);
}

bool Reporter::print_error(const ErrorWhere&) {
  OutputState saved = record();
  to_screen();
  AlertRequest req;
  req.title = "Printer Error";
  req.instruction = "Retry Printout (Y/N)";
  req.responses = std::vector<std::string>{"Y", "N"};
  req.lines = {"The printer does not respond. Any of the following",
               "may be causing this problem:",
               " ",
               "     The power is off",
               "     It is out of paper",
               "     The Online or Select light is not on",
               "     The cable is disconnected at the printer",
               "      or the computer",
               " ",
               "If you can correct the problem, do so. Otherwise",
               "the printout will be aborted."};
  // A printer command's own error says more than the guesses above.
  const std::string& said = rt_.printer.message();
  if (!said.empty()) {
    req.lines.push_back(" ");
    req.lines.push_back("The printer command said:");
    const std::vector<std::string> wrapped = memolines(said, kSaidWidth);
    for (size_t i = 0; i < wrapped.size() && i < kSaidLines; ++i)
      req.lines.push_back(rtrim(wrapped[i]));
  }
  AlertResult r = KVXOOPS(rt_, req);
  if (r.action == "Y") {
    put_back(saved);
    return true;
  }
  throw PrintAbandoned{};
}

}  // namespace tavimo
