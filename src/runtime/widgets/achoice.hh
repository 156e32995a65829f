// The list chooser (ACHOICE).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavimo {

class Runtime;

// The user function: (mode, element 1-based, window row 0-based) -> 0 abandon, 1 choose,
// 2 go on. Modes: 0 idle, 1 pushed past the top, 2 pushed past the bottom, 3 a key the chooser
// does not handle itself.
using AChoiceUserFn = std::function<int(int mode, int elem, int pos)>;

// Shows `items` (the first empty entry ends the list) in the window, each cut to its width,
// the highlighted one in the enhanced colour; `first` (1-based; 0 the first, beyond the end
// the last) is highlighted first and shown on window row `win_row` as far as the list
// allows. Arrows, PgUp, PgDn, Home and End move. Returns the chosen element (1-based) or 0.
// F1 reaches the help handler with the procedure name "ACHOICE".
int achoice(Runtime& rt, int top, int left, int bottom, int right,
            const std::vector<std::string>& items, const AChoiceUserFn& user_fn, int first,
            int win_row);

}  // namespace tavimo
