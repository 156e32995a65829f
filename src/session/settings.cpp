#include "session/settings.hh"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/table/memfile.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/alert.hh"
#include "runtime/widgets/form.hh"
#include "session/expansion.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

constexpr const char* kSettingsFile = "mailback.mem";

std::string field_valid(const std::string& lower_name) {
  return "empty(" + lower_name + ") .or. .not.empty(expansion(" + lower_name + "))";
}

// The file under `name` found without regard to case, as every file name is: MAILBACK.MEM,
// as other xBase tools write it, is the same settings file. A name that is not there keeps
// its case.
std::string found_file(Session& s, const std::string& name) {
  std::string host;
  return s.rt.files.host_path(name, &host) ? host : name;
}

std::string settings_path(Session& s) {
  return s.settings_file.empty() ? s.rt.files.host(kSettingsFile) : found_file(s, s.settings_file);
}

// The settings could not be written: said in an alert, and the session goes on with them in
// effect. true when the user asks to try again.
bool settings_not_saved(Session& s, const std::string& path, int error) {
  AlertRequest req;
  req.title = "Settings Not Saved";
  req.instruction = "R = Retry   C = Continue";
  req.responses = std::vector<std::string>{"R", "C"};
  req.lines = {"The settings could not be saved in the file",
               "",
               "    " + path,
               "",
               std::string("(") + std::strerror(error) + ").",
               "",
               "They stay in effect until this program ends.",
               "If the problem can be corrected, please do so and",
               "press R (Retry)."};
  return KVXOOPS(s.rt, req).action == "R";
}

}  // namespace

void load_settings(Session& s) {
  Runtime& rt = s.rt;
  std::string path = settings_path(s);
  if (!s.settings_fallback.empty() && rt.env.stat(path).kind == FileInfo::Kind::kMissing)
    path = found_file(s, s.settings_fallback);
  // Only the twelve settings are taken from the file: a stored USER or COMSPEC must not
  // change who the session is or what it runs.
  for (const MemVar& v : load_memfile(rt.env, path)) {
    if (std::string* target = s.setting(v.name)) *target = v.value;
  }
}

void save_settings(Session& s) {
  Runtime& rt = s.rt;
  std::vector<MemVar> vars;
  for (const char* name : Session::setting_names()) vars.push_back({name, *s.setting(name)});
  const std::string path = settings_path(s);
  while (!save_memfile(rt.env, path, vars)) {
    if (!settings_not_saved(s, path, errno)) break;
  }
}

void apply_function_keys(Session& s) {
  // A stored string that cannot be evaluated (an older copy's, or one written by hand) leaves
  // its key typing nothing, so that the session still starts and the form can correct it.
  for (int n = 2; n <= 9; ++n) s.rt.kb.set_function_key(n, quiet_expansion(s.rt, s.FUNCBK[n - 2]));
}

void DEFFUNC(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "DEFFUNC");
  load_settings(s);
  rt.clear_eos(8, 0);
  rt.say(8, 30, "Define function keys");
  std::vector<Get> gets;
  for (int n = 2; n <= 9; ++n) {
    const int row = 10 + 2 * (n - 2);
    const std::string name = Session::setting_names()[n + 1];  // FUNC02BK is the 4th
    rt.say(row, 0, "F" + std::to_string(n) + " = ");
    gets.push_back(Get::var(row, 6, name, s.FUNCBK[n - 2], "", field_valid(lower(name))));
  }
  if (read_gets(rt, gets).updated) {
    apply_function_keys(s);
    save_settings(s);
  }
}

void SETSTUFF(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SETSTUFF");
  rt.clear_eos(8, 0);
  load_settings(s);
  rt.say(8, 34, "Printer Codes");
  rt.say(12, 10, "Reset printer ...........");
  rt.say(14, 10, "Setup for reports .......");
  rt.say(16, 10, "Set for 132 characters ..");
  rt.say(19, 32, "Date type ....");
  std::vector<Get> gets = {
      Get::var(12, 36, "PRESETBK", s.PRESETBK, "", field_valid("presetbk")),
      Get::var(14, 36, "PRREPOBK", s.PRREPOBK, "", field_valid("prrepobk")),
      Get::var(16, 36, "PRWIDEBK", s.PRWIDEBK, "", field_valid("prwidebk")),
      Get::var(19, 47, "DATETYBK", s.DATETYBK, "@!", "datetybk = 'A' .or. datetybk = 'B'"),
  };
  if (read_gets(rt, gets).updated) {
    rt.set.british_dates = s.DATETYBK.compare(0, 1, "A") != 0;
    save_settings(s);
  }
}

}  // namespace tavimo
