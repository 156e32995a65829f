// The menu facility (@ PROMPT ... MESSAGE / MENU TO).
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Runtime;

struct MenuItem {
  int row = 0, col = 0;
  std::string text;
  std::string message;
};

// Shows the items (the highlighted one in the enhanced colour, its message centred on the
// message row), starts on item `start` (1-based; 0 means 1) and returns the chosen item,
// 1-based, or 0 for Esc. Arrows move (wrapping when the setting is on); Enter chooses; a typed
// character chooses at once the first item whose text begins with it, either case.
int menu_to(Runtime& rt, const std::vector<MenuItem>& items, int start = 0);

}  // namespace tavimo
