// What the sending tests share: a post office with its users, the way to the main menu and
// looks at mail directories.
#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "postoffice_fixture.hh"

namespace tavimo::test {

inline std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The names of the plain files in a directory, sorted.
inline std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The message name a copy gets at time `t` (local time, whole seconds).
inline std::string message_name(std::time_t t, const std::string& ext = ".NEW") {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%05d", 'A' + tm.tm_mon, tm.tm_mday,
                tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  return buf + ext;
}

// Waits past the title screen for the main menu.
inline ::testing::AssertionResult at_menu(VTerm& t) {
  return shows(t, "S)end a message", 11, 15000);
}

// The row on which `text` starts, or -1.
inline int row_of(VTerm& t, const std::string& text) {
  for (int r = 0; r < 25; ++r)
    if (t.row(r).find(text) != std::string::npos) return r;
  return -1;
}

// The retry notice as shown: its row, joined with the next when it wrapped, trailing blanks
// dropped; "" when more than one row shows a notice (they must overwrite each other).
inline std::string retry_notice(VTerm& t) {
  int found = -1;
  for (int r = 0; r < 25; ++r)
    if (t.row(r).find("Trying to mail file ") != std::string::npos) {
      if (found >= 0) return "";
      found = r;
    }
  if (found < 0) return "";
  std::string text = t.row(found);
  if (found < 24 && text.back() != ' ') text += t.row(found + 1);
  return rtrim(text);
}

}  // namespace tavimo::test
