// Colour attributes and the xBase colour notation ("g/n,g/r,n,n,g/b", "W+/R", " /W", "u/n").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavimo {

// One cell colour: a foreground of 16 (0-7 plus bright), a background of 8, underline.
// Colour numbers follow the PC order: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 white; foreground 8-15 are the bright forms.
struct Attr {
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool underline = false;
  bool operator==(const Attr&) const = default;
};

// Parses one "fg/bg" pair: letters N B G BG R RB GR W (either case, any order of letters),
// "+" bright, "*" blink (ignored), "U" underline, "I" inverse, "X" or blank black.
// An empty or malformed side keeps the value from `base`.
Attr parse_color_pair(std::string_view pair, Attr base = {});

// The five colours of the terminal facility.
struct ColorSet {
  Attr standard{2, 0};
  Attr enhanced{2, 4};
  Attr border{0, 0};
  Attr background{0, 0};
  Attr unselected{2, 1};

  // SETCOLOR: a comma-separated list; missing entries keep their current value.
  void set(std::string_view spec);
  // The current setting as text, in the same notation (round-trips through set).
  std::string spec() const;
};

}  // namespace tavimo
