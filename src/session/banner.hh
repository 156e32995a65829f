// The block-letter banner that the main menu and the menus under it keep on rows 0 to 4.
#pragma once

namespace tavimo {

class Runtime;

inline constexpr int kBannerCol = 28;

// Draws "TAVIMO" in block letters on rows 0 to 4 from column 28 (23 columns), each letter
// drawn with its own capital.
void draw_banner(Runtime& rt);

}  // namespace tavimo
