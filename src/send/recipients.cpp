#include "send/recipients.hh"

namespace tavimo {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string rtrim(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

bool contains(const std::string& haystack, const std::string& piece) {
  return haystack.find(piece) != std::string::npos;
}

}  // namespace

RecipientList normalise_list(const std::string& typed) {
  std::string t = trim(typed);
  for (char& c : t)
    if (c == ',') c = ' ';
  RecipientList r;
  if (t.find(' ') == std::string::npos && t.size() != 1) {
    r.text = t;
    r.single = true;
    return r;
  }
  // Runs of blanks become one blank, then every blank a comma and a blank.
  std::string out;
  out.reserve(t.size() * 2);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ') {
      if (i > 0 && t[i - 1] == ' ') continue;
      out += ", ";
    } else {
      out += t[i];
    }
  }
  r.text = out;
  return r;
}

bool selects(const std::string& userlist, const std::string& name, const std::string& groups) {
  if (userlist == "*") return true;
  // Elements are separated by ", ", so " X," occurs exactly when X is a whole element.
  const std::string t = " " + userlist + ",";
  if (contains(t, " " + trim(name) + ",")) return true;
  for (char g : rtrim(groups)) {
    if (contains(t, std::string(" ") + g + ",")) return true;
  }
  return false;
}

}  // namespace tavimo
