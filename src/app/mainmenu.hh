// The main menu loop.
#pragma once

namespace tavimo {

struct Session;

// Draws the main menu screen (banner, ACCESS, "Options:"), without the items.
void draw_main_menu(Session& s);
// Runs the main menu for ever; Quit ends the program (ProgramEnd, status 0).
void main_menu(Session& s);

}  // namespace tavimo
