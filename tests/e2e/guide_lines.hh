// The shell lines of the administrator's guide, between its marks, as a reader types them:
// the tests run the guide's own commands.
#pragma once

#include <fstream>
#include <string>

namespace tavimo::test {

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The shell lines between the guide's marks `what` begin and `what` end, as a reader types
// them.
inline std::string guide_lines(const std::string& what) {
  std::ifstream f(std::string(TAVIMO_SOURCE_DIR) + "/doc/tavimo-guide.7");
  std::string line, out;
  bool in = false;
  while (std::getline(f, line)) {
    if (line == ".\\\" " + what + " begin") in = true;
    if (line == ".\\\" " + what + " end") in = false;
    if (!in || line.empty() || line[0] == '.') continue;
    line = replace_all(line, "\\-", "-");
    line = replace_all(line, "\\(aq", "'");
    line = replace_all(line, "\\e", "\\");
    out += line + "\n";
  }
  return out;
}

}  // namespace tavimo::test
