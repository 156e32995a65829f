#include "help/help.hh"

#include <memory>

#include "help/reporter.hh"
#include "runtime/runtime.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

struct HelpLine {
  int row, col;
  const char* text;
};

// HELPREAD compares `field` letter for letter, so an entry must be spelled exactly as the variable
// is named.
struct FieldHelp {
  const char* field;
  std::vector<HelpLine> lines;
};

// Built on the first call and then kept. The texts use rows 10 to 14 because HELPREAD writes its
// own lines on rows 8 and 16.
const std::vector<FieldHelp>& field_helps() {
  static const std::vector<FieldHelp> table = {
      {"NAME",
       {{11, 29, "type the user's mail name"},
        {13, 22, "(which must be at least two characters)"}}},
      {"MAILDIR",
       {{10, 15, "type the name of the directory where the user's mail"},
        {11, 34, "should be kept"},
        {13, 16, "(the user should have full rights to this directory"},
        {14, 14, "other users should be able to create and write to files)"}}},
      {"COMMAND", {{12, 12, "type the command to execute when sending mail to this user"}}},
      {"PHONE", {{12, 22, "type the user's phone number (optional)"}}},
      {"FULLNAME", {{12, 23, "type the user's full name (optional)"}}},
      {"LOCATION", {{12, 24, "type the user's location (optional)"}}},
      {"GROUPS", {{12, 20, "type the groups this user belongs to (A-Z)"}}},
      {"NEWFILENAM",
       {{10, 15, "type the filename and path in which to save this message"},
        {12, 16, "(pressing Enter without typing a file name deletes the"},
        {13, 16, "message, the file will be saved in your mail directory"},
        {14, 27, "unless you enter a path name)"}}},
      {"OLDFILENAM",
       {{10, 21, "type the name and path of the file to transfer"},
        {12, 16, "(If you want to keep a copy of this file you should make"},
        {13, 16, "one before sending the original, the file will be taken"},
        {14, 17, "from your mail directory unless you enter a path name)"}}},
      {"USERNAME", {{12, 29, "type the user's mail name"}}},
      {"USERLIST",
       {{11, 14, "type any combination of user's mail names and group names,"},
        {13, 27, "seperated by spaces or commas"}}},
      {"PRESETBK",
       {{10, 12, "type the escape sequence to eject and reset the printer"},
        {12, 24, "eg. [esc]E     for HP laserjet"},
        {14, 24, "    [ff][esc]@  for Epson LX"}}},
      {"PRREPOBK",
       {{10, 11, "type the escape sequence to set the printer up for reports"},
        {12, 23, "eg. [esc]&a6L     for HP laserjet"},
        {14, 23, "    [esc]l6       for Epson LX"}}},
      {"PRWIDEBK",
       {{10, 8, "type the escape sequence to set the printer up for wide reports"},
        {12, 16, "eg. [esc]@l10[esc]&k10H      for HP laserjet"},
        {14, 16, "    [chr(15)]                     for Epson LX"}}},
      {"DATETYBK",
       {{11, 24, "type  A  for  American date format"},
        {13, 24, "  or  B  for  British date format"}}},
  };
  return table;
}

const HelpLine kFuncHelp = {12, 21, "type the string for that function key"};

// Shows a whole-screen help page, waits for a key and gives the screen back as it was.
template <typename Draw>
void help_page(Session& s, const char* proc, Draw draw) {
  Runtime& rt = s.rt;
  // The names passed here begin with HELP, which HELP refuses, so a help page cannot open another
  // on top of itself.
  ProcScope scope(rt.kb, proc);
  ScreenArea saved = rt.screen.save();
  // Cursor position and visibility are read before the screen is cleared and are put back
  // separately, after the saved picture.
  const int row = rt.screen.row(), col = rt.screen.col();
  const bool cursor = rt.screen.cursor_visible();
  rt.clear();
  draw();
  rt.out.newline();
  rt.out.text(std::string(39, ' '));
  // The keyboard hands F1 over as a key while a help screen is up: it does nothing here.
  while (rt.kb.wait_key() == key::kF1) {
  }
  rt.screen.restore(saved);
  rt.screen.move(row, col);
  rt.screen.set_cursor_visible(cursor);
}

void HELPMEMO(Session& s) {
  static const HelpLine lines[] = {
      {4, 22, "Press the space bar to return, then"},
      {6, 24, "type your comments on the report"},
      {9, 15, "Use"},
      {9, 25, "   Up arrow  to   Move up"},
      {10, 25, " Down arrow  to   Move down"},
      {11, 25, " Left arrow  to   Move left"},
      {12, 25, "Right arrow  to   Move right"},
      {13, 25, "        Del  to   Delete"},
      {14, 25, "       Home  for  Start of line"},
      {15, 25, "        End  for  End of line"},
      {16, 25, "        Ins  for  Insert mode"},
      {17, 25, "     Cntl-Y  to   Delete a line"},
      {18, 25, "     Cntl-B  to   Reformat"},
      {19, 25, "        F10  to   Save changes"},
      {20, 25, "        Esc  to   Scrap changes"},
  };
  help_page(s, "HELPMEMO", [&] {
    // Below the editor's own keys, what this editor adds; written first, so that the cursor
    // ends after the editor's last line as ever.
    int row = 22;
    for (const std::string& extra : s.editor_help)
      if (row <= 23) s.rt.say(row++, 15, extra);
    for (const auto& l : lines) s.rt.say(l.row, l.col, l.text);
  });
}

// A field without an entry gets the two framing lines alone.
void HELPREAD(Session& s, const std::string& field) {
  help_page(s, "HELPREAD", [&] {
    s.rt.say(8, 24, "Press the space bar to return, then");
    // A prefix test: FUNC2 and FUNC10 share one text and do not reach the table.
    if (field.rfind("FUNC", 0) == 0) {
      s.rt.say(kFuncHelp.row, kFuncHelp.col, kFuncHelp.text);
    } else {
      for (const auto& h : field_helps())
        if (field == h.field)
          for (const auto& l : h.lines) s.rt.say(l.row, l.col, l.text);
    }
    s.rt.say(16, 30, "and press the Enter key.");
  });
}

}  // namespace

// The procedure is tested first: in the help pages, ACHOICE, TAVIMO, SUMM and XTRA nothing is
// shown, whatever the variable. Without a variable only MEMOEDIT has a page. The line number is
// not used.
void HELP(Session& s, const std::string& proc, int, const std::string& var) {
  if (proc.rfind("HELP", 0) == 0 || proc == "ACHOICE" || proc == "TAVIMO" || proc == "SUMM" ||
      proc == "XTRA")
    return;
  if (var.empty()) {
    if (proc == "MEMOEDIT") HELPMEMO(s);
    return;
  }
  HELPREAD(s, var);
}

void install_help(Session& s) {
  // The keyboard's help handler owns the reporter: both live as long as the runtime's
  // keyboard, which outlives the table and the printer that report through it.
  auto reporter = std::make_shared<Reporter>(s.rt);
  // A plain pointer: the copy of the shared_ptr held by the help handler keeps the reporter alive,
  // so that handler may be replaced only together with this pointer.
  s.rt.errors = reporter.get();
  // Table failures are reported against the procedure that was running.
  s.rt.table.set_where([&rt = s.rt] { return ErrorWhere{rt.kb.current_proc(), 0}; });
  s.rt.kb.set_help_handler([&s, reporter](const std::string& proc, int line,
                                          const std::string& var) { HELP(s, proc, line, var); });

  // INRANGE(low, high): a validation that shows the field's help when the value is outside.
  s.rt.functions.add("INRANGE", [&s](const std::vector<Value>& args, ExprContext& ctx) -> Value {
    // The value tested is not an argument but the variable being read, looked up by name. An
    // unknown variable or fewer than two bounds leaves `ok` false.
    std::string var = s.rt.kb.readvar();
    auto value = ctx.names.lookup(var);
    bool ok = false;
    if (value && args.size() >= 2) {
      // Both bounds must have the value's own type and both are included: with 1 and 9, the
      // numbers 1 and 9 pass and 10 fails, while a number against text bounds fails whatever it
      // is.
      auto between = [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const T* lo = std::get_if<T>(&args[0]);
        const T* hi = std::get_if<T>(&args[1]);
        return lo && hi && !(v < *lo) && !(*hi < v);
      };
      if (auto* d = std::get_if<double>(&*value)) ok = between(*d);
      if (auto* t = std::get_if<std::string>(&*value)) ok = between(*t);
      if (auto* dt = std::get_if<Date>(&*value)) ok = between(*dt);
    }
    if (!ok) HELP(s, "INRANGE", 0, var);
    return ok;
  });
  // PROMPT(text): ends the line, writes the text and returns a line typed by the user.
  s.rt.functions.add("PROMPT", [&s](const std::vector<Value>& args, ExprContext&) -> Value {
    // Without a text as first argument the result is an empty string, and no key is waited for.
    if (args.empty() || !std::holds_alternative<std::string>(args[0])) return std::string();
    Runtime& rt = s.rt;
    rt.out.newline();
    rt.out.text(std::get<std::string>(args[0]));
    std::string typed;
    // Enter is the one way out of this loop, and it is not added to the result.
    for (;;) {
      int k = rt.kb.wait_key();
      if (k == key::kEnter) break;
      if (k == key::kBackspace && !typed.empty()) {
        // One character back, however many bytes it took.
        while (typed.size() > 1 && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80)
          typed.pop_back();
        // Removes the character's first byte. For é, stored as C3 A9, the loop above drops A9 and
        // this drops C3; for a plain letter the loop does nothing.
        typed.pop_back();
        // Back one column, blank the character, then back again because writing the blank moves
        // the cursor on.
        rt.screen.move(rt.screen.row(), rt.screen.col() - 1);
        rt.out.text(" ");
        rt.screen.move(rt.screen.row(), rt.screen.col() - 1);
      } else if (key::has_char(k)) {
        // The key code serves as the Unicode code point. `typed` holds it as UTF-8, which the
        // backspace branch relies on to find where a character starts.
        char32_t c = static_cast<char32_t>(k);
        std::string ch = to_utf8(std::u32string_view(&c, 1));
        typed += ch;
        rt.out.text(ch);
      }
    }
    return typed;
  });
}

}  // namespace tavimo
