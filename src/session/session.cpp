/*
 * Makes the session's variables reachable by name. setting hands out a writable pointer to a saved
 * setting, and lookup returns values to expressions, trying the other variables first and then
 * going through setting, so both see the same strings. Comparisons are exact, so names must arrive
 * in capitals.
 */
#include "session/session.hh"

namespace tavimo {

Session::Session(Runtime& runtime) : rt(runtime) {
  FUNCBK.fill(std::string(70, ' '));
}

// Every name listed here is one that setting accepts; a new setting needs an entry in both.
const std::array<const char*, 12>& Session::setting_names() {
  static const std::array<const char*, 12> names = {"PRESETBK", "PRREPOBK", "PRWIDEBK", "FUNC02BK",
                                                    "FUNC03BK", "FUNC04BK", "FUNC05BK", "FUNC06BK",
                                                    "FUNC07BK", "FUNC08BK", "FUNC09BK", "DATETYBK"};
  return names;
}

// The pointer leads into this Session and is valid only as long as it lives.
std::string* Session::setting(const std::string& upper_name) {
  if (upper_name == "PRESETBK") return &PRESETBK;
  if (upper_name == "PRREPOBK") return &PRREPOBK;
  if (upper_name == "PRWIDEBK") return &PRWIDEBK;
  if (upper_name == "DATETYBK") return &DATETYBK;
  // FUNC02BK .. FUNC09BK
  if (upper_name.size() == 8 && upper_name.compare(0, 5, "FUNC0") == 0 &&
      upper_name.compare(6, 2, "BK") == 0 && upper_name[5] >= '2' && upper_name[5] <= '9') {
    // FUNC05BK gives '5' - '2', element 3; the digit check keeps the index within 0 to 7.
    return &FUNCBK[upper_name[5] - '2'];
  }
  return nullptr;
}

std::optional<Value> Session::lookup(const std::string& upper_name) const {
  const std::string& n = upper_name;
  if (n == "BEL") return Value{BEL};
  if (n == "CR") return Value{CR};
  if (n == "ESC") return Value{ESC};
  if (n == "FF") return Value{FF};
  if (n == "LF") return Value{LF};
  if (n == "USER") return Value{USER};
  if (n == "USERDIR") return Value{USERDIR};
  if (n == "ACCESS") return Value{ACCESS};
  if (n == "COMSPEC") return Value{COMSPEC};
  if (n == "ANSWER") return Value{ANSWER};
  if (n == "BUFFER") return Value{BUFFER};
  if (n == "FILENUMB") return Value{static_cast<double>(FILENUMB)};
  // The settings: setting() is non-const only because it hands out a pointer for writing.
  if (const std::string* v = const_cast<Session*>(this)->setting(n)) return Value{*v};
  return std::nullopt;
}

}  // namespace tavimo
