#include "send/recipients.hh"

#include <algorithm>

#include "runtime/text/text.hh"

namespace tavimo {

namespace {

bool contains(const std::string& haystack, const std::string& piece) {
  return haystack.find(piece) != std::string::npos;
}

}  // namespace

RecipientList normalise_list(const std::string& typed) {
  std::string t = trim(typed);
  for (char& c : t)
    if (c == ',') c = ' ';
  RecipientList r;
  // A lone character takes the list path and is not marked single. "ann,bob  c" becomes "ann, bob,
  // c".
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
  // With the list "ANN, B" the search text is " ANN, B,", so the name ANN matches and AN does not;
  // a user in group B matches through " B,".
  if (contains(t, " " + trim(name) + ",")) return true;
  for (char g : rtrim(groups)) {
    if (contains(t, std::string(" ") + g + ",")) return true;
  }
  return false;
}

std::vector<std::string> list_elements(const std::string& userlist) {
  std::vector<std::string> out;
  for (const std::string& e : split_trimmed(userlist, ','))
    // An address is not matched against the table.
    if (e != "*" && e.find('@') == std::string::npos &&
        std::find(out.begin(), out.end(), e) == out.end())
      out.push_back(e);
  return out;
}

bool element_selects(const std::string& element, const std::string& name,
                     const std::string& groups) {
  // A one-character element is compared with the group letters only, a longer one with the whole
  // trimmed name.
  if (element.size() == 1) return rtrim(groups).find(element[0]) != std::string::npos;
  return trim(name) == element;
}

}  // namespace tavimo
