// The alert window (KVXOOPS) and the queries of the output state that the error reporter
// uses to record and restore the output settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/term/screen.hh"

namespace tavimo {

class Runtime;
class NameScope;

struct AlertRequest {
  std::string title = "OOPS";
  int frame = 1;               // 0 blanks, 1 single, 2 double, 3 and 4 mixed
  std::u32string frame_chars;  // 8 characters; overrides `frame` when set
  std::string instruction = "Press Any Key to Continue";
  std::string location = "C";  // "C", "UL", "UR", "LL", "LR"
  bool restore_screen = true;
  bool explode = true;
  bool implode = true;
  bool shadow = true;
  char32_t shadow_char = U'▒';
  std::string shadow_side = "R";
  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> responses;  // capitals; none: any key
  // Colours in the terminal notation; unset ones take the display's default.
  std::optional<std::string> color_frame, color_title, color_text, color_instruction, color_shadow;
};

struct AlertResult {
  ScreenArea saved;    // OOPS_SCRN: the screen before the alert
  std::string action;  // OOPS_ACTIO: the answer in capitals, when responses were given
};

// The request from variables of the caller's scope (TITLE, FRAME, INSTRUCTIO, LOCATION,
// REST_SCRN, EXPLODE, IMPLODE, SHAD_SHOW, SHAD_CHAR, SHAD_SIDE, OOPS_MSG lines as
// OOPS_MSG1..n, OOPS_RESP as a text of answer letters, M_COOPSFR...); defaults for the rest.
AlertRequest alert_request_from(const NameScope& vars);

// Where the window lands: top, left, bottom, right (the shadow lies outside).
struct AlertBox {
  int top = 0, left = 0, bottom = 0, right = 0;
  int width = 0;                      // w: the width of the padded lines
  std::vector<std::u32string> lines;  // padded message lines
};
AlertBox alert_layout(const AlertRequest& req);

AlertResult KVXOOPS(Runtime& rt, const AlertRequest& req);

bool GETPRINT(const Runtime& rt);
bool GETCONSOLE(const Runtime& rt);
bool GETDEVICE_(const Runtime& rt);
bool GETCURS(const Runtime& rt);
// Prints the 25 rows of 80 characters of the screen as they are, each ended by CR LF.
void PRT_SCRN(Runtime& rt);
// Ejects the page on the printer and ends the printer's job.
void EJECT(Runtime& rt);

}  // namespace tavimo
