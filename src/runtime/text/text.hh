// Small text helpers. Blanks are spaces, as in the padding of table fields and entry fields;
// case changes touch ASCII letters only, so UTF-8 bytes pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tavimo {

inline std::string rtrim(std::string_view s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

inline std::string ltrim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

// ALLTRIM: both ends.
inline std::string trim(std::string_view s) {
  return ltrim(rtrim(s));
}

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace tavimo
