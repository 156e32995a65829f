/*
 * Draws the items and the current one's message, then loops on keys until one chooses an item or
 * gives up. The 1-based index of the current item is the only state that changes; the whole menu
 * is redrawn from it before each key is read.
 */
#include "runtime/widgets/menu.hh"

#include <algorithm>

#include "runtime/runtime.hh"

namespace tavimo {
namespace {

// Case folding for the first-letter choice: ASCII and Latin-1 letters.
char32_t fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // Capitals lie 32 below their small letters: 0xC9 becomes 0xE9. 0xD7 is the multiplication sign,
  // which would otherwise turn into the division sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

}  // namespace

int menu_to(Runtime& rt, const std::vector<MenuItem>& items, int start) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return 0;
  int cur = start >= 1 && start <= n ? start : 1;

  std::vector<char32_t> firsts;
  for (const auto& it : items) {
    std::u32string t = decode_text(it.text);
    // An empty item still gets an entry, so that firsts[i] keeps belonging to items[i].
    firsts.push_back(t.empty() ? 0 : fold(t[0]));
  }

  auto show = [&] {
    for (int i = 0; i < n; ++i) {
      const MenuItem& it = items[i];
      rt.screen.put(it.row, it.col, it.text,
                    i + 1 == cur ? rt.colors.enhanced : rt.colors.standard);
    }
    const int mrow = rt.set.message_row;
    if (mrow >= 0 && mrow < kRows) {
      rt.screen.clear_eol(mrow, 0, rt.colors.standard);
      const std::string& msg = items[cur - 1].message;
      if (!msg.empty()) {
        int width = static_cast<int>(decode_text(msg).size());
        // A message wider than the screen gives a negative margin, hence the floor at column 0.
        int col = rt.set.message_center ? std::max(0, (kCols - width) / 2) : 0;
        rt.screen.put(mrow, col, msg, rt.colors.standard);
      }
    }
    // The cursor is placed last, because writing the items and the message comes before it.
    const MenuItem& it = items[cur - 1];
    rt.screen.move(it.row, it.col);
  };

  for (;;) {
    show();
    int k = rt.kb.wait_key();
    switch (k) {
      case key::kUp:
      case key::kLeft:
        if (cur > 1) {
          --cur;
        } else if (rt.set.wrap) {
          cur = n;
        }
        break;
      case key::kDown:
      case key::kRight:
        if (cur < n) {
          ++cur;
        } else if (rt.set.wrap) {
          cur = 1;
        }
        break;
      case key::kHome:
        cur = 1;
        break;
      case key::kEnd:
        cur = n;
        break;
      case key::kEnter:
        return cur;
      case key::kEsc:
        return 0;
      default:
        if (key::has_char(k)) {
          char32_t c = fold(static_cast<char32_t>(k));
          for (int i = 0; i < n; ++i) {
            if (firsts[i] == c) {
              cur = i + 1;
              // Redrawn before returning, so the screen shows the chosen item highlighted.
              show();
              return cur;
            }
          }
        }
        break;
    }
  }
}

}  // namespace tavimo
