/*
 * Shows a framed message window, waits for a key or one of the allowed answers, and puts the
 * screen back if asked. alert_request_from turns the caller's variables into a request,
 * alert_layout computes the box from it without touching the screen, and KVXOOPS draws, waits and
 * restores. Layout and drawing each pad and cut the title and instruction in the same way, so the
 * two must change together. The short functions at the end read output settings and send pages to
 * the printer.
 */
#include "runtime/widgets/alert.hh"

#include <algorithm>
#include <cctype>

#include "runtime/expr/expr.hh"
#include "runtime/runtime.hh"

namespace tavimo {
namespace {

// The widest window whose shadow still fits on the screen is 77 columns (73 of text), and
// the tallest 24 rows with its shadow (20 lines).
constexpr size_t kMaxLine = 73;
constexpr size_t kMaxLines = 20;
constexpr int kStepMs = 12;

std::u32string frame_of(const AlertRequest& req) {
  // The characters run clockwise from the top left corner: corner, top, corner, right side and so
  // on. Custom characters of any other number than eight are passed over in favour of `frame`.
  if (req.frame_chars.size() == 8) return req.frame_chars;
  switch (req.frame) {
    case 0:
      return std::u32string(8, U' ');
    case 2:
      return U"╔═╗║╝═╚║";
    case 3:
      return U"╒═╕│╛═╘│";
    case 4:
      return U"╓─╖║╜─╙║";
    default:
      return U"┌─┐│┘─└│";
  }
}

// The cast cuts towards zero, so this holds for values that are not negative: 10.5 becomes 11.
int round_half_up(double v) {
  return static_cast<int>(v + 0.5);
}

std::u32string cut(std::u32string s) {
  if (s.size() > kMaxLine) s.resize(kMaxLine);
  return s;
}

Attr color(const std::optional<std::string>& given, const char* on_color, const char* on_mono,
           bool iscolor) {
  return parse_color_pair(given ? *given : (iscolor ? on_color : on_mono));
}

std::string text_of(const NameScope& vars, const char* name, const std::string& fallback) {
  auto v = vars.lookup(name);
  // A variable of another type counts as missing and gives the fallback; flag_of does the same.
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return fallback;
}

bool flag_of(const NameScope& vars, const char* name, bool fallback) {
  auto v = vars.lookup(name);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  return fallback;
}

}  // namespace

AlertRequest alert_request_from(const NameScope& vars) {
  AlertRequest r;
  r.title = text_of(vars, "TITLE", r.title);
  if (auto f = vars.lookup("FRAME")) {
    // FRAME may be a number, which picks a built-in frame, or a text with the frame's own
    // characters.
    if (std::holds_alternative<double>(*f)) r.frame = static_cast<int>(std::get<double>(*f));
    if (std::holds_alternative<std::string>(*f))
      r.frame_chars = from_utf8(std::get<std::string>(*f));
  }
  r.instruction = text_of(vars, "INSTRUCTIO", r.instruction);
  r.location = text_of(vars, "LOCATION", r.location);
  r.restore_screen = flag_of(vars, "REST_SCRN", r.restore_screen);
  r.explode = flag_of(vars, "EXPLODE", r.explode);
  r.implode = flag_of(vars, "IMPLODE", r.implode);
  r.shadow = flag_of(vars, "SHAD_SHOW", r.shadow);
  std::u32string sc = from_utf8(text_of(vars, "SHAD_CHAR", ""));
  if (!sc.empty()) r.shadow_char = sc[0];
  r.shadow_side = text_of(vars, "SHAD_SIDE", r.shadow_side);
  // The first gap ends the message: with OOPS_MSG1 and OOPS_MSG3 but no OOPS_MSG2, one line is
  // shown.
  for (int i = 1;; ++i) {
    auto v = vars.lookup("OOPS_MSG" + std::to_string(i));
    if (!v || !std::holds_alternative<std::string>(*v)) break;
    r.lines.push_back(std::get<std::string>(*v));
  }
  if (auto resp = vars.lookup("OOPS_RESP"); resp && std::holds_alternative<std::string>(*resp)) {
    std::vector<std::string> answers;
    // Each character is an answer of its own: "YN" gives "Y" and "N".
    for (char c : std::get<std::string>(*resp)) answers.emplace_back(1, c);
    r.responses = answers;
  }
  // A colour that is not given stays unset, so that KVXOOPS can choose its default by the kind of
  // display.
  auto opt = [&](const char* n) -> std::optional<std::string> {
    auto v = vars.lookup(n);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
  };
  r.color_frame = opt("M_COOPSFR");
  r.color_title = opt("M_COOPSTIT");
  r.color_text = opt("M_COOPSTXT");
  r.color_instruction = opt("M_COOPSINS");
  r.color_shadow = opt("M_COOPSSHD");
  return r;
}

AlertBox alert_layout(const AlertRequest& req) {
  AlertBox b;
  std::u32string t = cut(U" " + from_utf8(req.title) + U" ");
  std::u32string ins = cut(U" " + from_utf8(req.instruction) + U" ");
  for (size_t i = 0; i < req.lines.size() && i < kMaxLines; ++i)
    b.lines.push_back(cut(decode_text(req.lines[i])));
  size_t w = 0;
  for (auto& l : b.lines) w = std::max(w, l.size());
  for (auto& l : b.lines) l.resize(w, U' ');
  // The box must be wide enough for the title and the instruction too. Lines grow by a blank on
  // both sides at a time, which keeps the text centred: 10 characters under a target of 27 end at
  // 28.
  size_t target = std::max({w, t.size(), ins.size()});
  if (b.lines.empty()) w = target;
  while (!b.lines.empty() && b.lines[0].size() < target)
    for (auto& l : b.lines) l = U" " + l + U" ";
  if (!b.lines.empty()) w = b.lines[0].size();
  // For example, 72 characters with a target of 73 grow to 74 and lose the last blank again.
  if (w > kMaxLine) {  // widening overshot the widest window by one: cut back
    for (auto& l : b.lines) l.resize(kMaxLine);
    w = kMaxLine;
  }
  b.width = static_cast<int>(w);
  const int n = static_cast<int>(b.lines.size());
  // Two columns for the frame and a blank column inside each side. In height, likewise, the two
  // borders and two blank rows add 4 to the lines.
  const int L = b.width + 4;
  const bool left_shadow = req.shadow && req.shadow_side.rfind("L", 0) == 0;
  const bool right_shadow = req.shadow && req.shadow_side.rfind("R", 0) == 0;
  const std::string& loc = req.location;
  if (loc == "UL" || loc == "LL") b.left = 1 + (left_shadow ? 2 : 0);
  if (loc == "UR" || loc == "LR") b.left = 79 - L - (right_shadow ? 2 : 0);
  if (loc == "UL" || loc == "UR") b.top = 4;
  if (loc == "LL" || loc == "LR") b.top = 22 - n - 4 - (req.shadow ? 1 : 0);
  // Any other location, not just "C", centres the window: 2 lines with L = 32 give rows 9 to 14
  // and columns 24 to 55.
  if (loc != "UL" && loc != "UR" && loc != "LL" && loc != "LR") {
    b.top = 12 - (n + 4) / 2;
    b.left = L % 2 == 0 ? 40 - L / 2 : 40 - (L / 2 + 1);
  }
  b.bottom = b.top + n + 3;
  b.right = b.left + L - 1;
  // Keep the window and its shadow on the screen whatever the location asked for.
  const int shadow_rows = req.shadow ? 1 : 0;
  // KVXOOPS draws the shadow on the left for every side that does not begin with R, so the room is
  // kept by the same test.
  const int lpad = req.shadow && !right_shadow ? 2 : 0;
  const int rpad = right_shadow ? 2 : 0;
  // The window is moved, never shrunk. The top is corrected first and the bottom is tested with
  // that shift: 20 lines at "LL" with a shadow start at row -3, move down by 3 and end at row 23,
  // with the shadow on row 24.
  int dy = 0, dx = 0;
  if (b.top < 0) dy = -b.top;
  if (b.bottom + shadow_rows + dy > kRows - 1) dy = kRows - 1 - shadow_rows - b.bottom;
  if (b.left - lpad < 0) dx = lpad - b.left;
  if (b.right + rpad + dx > kCols - 1) dx = kCols - 1 - rpad - b.right;
  b.top += dy;
  b.bottom += dy;
  b.left += dx;
  b.right += dx;
  return b;
}

AlertResult KVXOOPS(Runtime& rt, const AlertRequest& req) {
  AlertResult result;
  Screen& scr = rt.screen;
  const bool iscolor = rt.iscolor();
  const ColorSet saved_colors = rt.colors;
  const int saved_row = scr.row(), saved_col = scr.col();
  // Must be read before the cursor is hidden below, or the alert would leave it hidden.
  const bool saved_cursor = GETCURS(rt);
  result.saved = scr.save();
  scr.set_cursor_visible(false);

  AlertBox b = alert_layout(req);
  const std::u32string frame = frame_of(req);
  const std::u32string t = cut(U" " + from_utf8(req.title) + U" ");
  const std::u32string ins = cut(U" " + from_utf8(req.instruction) + U" ");
  const int n = static_cast<int>(b.lines.size());
  const int L = b.width + 4;
  const Attr fr = color(req.color_frame, "W+/R", "W+/ ", iscolor);
  const Attr tit = color(req.color_title, "BG+/R", " /W", iscolor);
  const Attr txt = color(req.color_text, "W+/R", "W/ ", iscolor);
  const Attr insc = color(req.color_instruction, "GR+/R", " /W", iscolor);
  const Attr shd = color(req.color_shadow, "R/ ", "W/ ", iscolor);
  // Closing replays pictures taken while opening, so it needs both flags.
  const bool implode = req.explode && req.implode;

  std::vector<ScreenArea> snapshots;
  if (req.explode) {
    // Starts from a box of 2 by 2 near the middle. For rows 9 to 14 and columns 24 to 55 that is
    // rows 11 and 12, columns 39 and 40.
    int et = round_half_up((b.bottom - b.top) / 2.0 + b.top - 1);
    int el = round_half_up((b.right - b.left) / 2.0 + b.left - 1);
    int eb = et + 1, er = el + 1;
    // Enough steps for the slower direction, at one row or three columns a step: the same box
    // takes the larger of 3 and 5.
    int steps = std::max(et - b.top + 1, round_half_up((b.right - er + 1) / 3.0));
    for (int step = 1; step <= steps; ++step) {
      scr.box(et, el, eb, er, frame, fr, U' ');
      // Holds the whole final area, including the old screen still visible around the small box.
      if (implode) snapshots.push_back(scr.save(b.top, b.left, b.bottom, b.right));
      rt.refresh();
      rt.env.sleep_ms(kStepMs);
      // Each edge stops at or just short of its final place; the full box drawn after the loop
      // closes what is left.
      if (et > b.top) --et;
      if (el - 3 > b.left) el -= 3;
      if (eb < b.bottom) ++eb;
      if (er + 3 < b.right) er += 3;
    }
  }
  scr.box(b.top, b.left, b.bottom, b.right, frame, fr, U' ');
  if (req.shadow) {
    const bool right = req.shadow_side.rfind("R", 0) == 0;
    std::u32string two(2, req.shadow_char);
    for (int r = b.top + 1; r <= b.bottom; ++r)
      scr.put(r, right ? b.right + 1 : b.left - 2, two, shd);
    // One longer than the window is wide, to join the side strip: with columns 24 to 55 and the
    // shadow on the right it covers 25 to 57.
    scr.put(b.bottom + 1, right ? b.left + 1 : b.left - 2, std::u32string(L + 1, req.shadow_char),
            shd);
  }
  auto set_in_border = [&](int row, const std::u32string& text, Attr a) {
    // The layout made the window at least 4 wider than either text, so the brackets stay between
    // the corners. A 6-character title with L = 32 starts at offset 13.
    int off = (L - static_cast<int>(text.size())) / 2;
    scr.put(row, b.left + off - 1, U"[", fr);
    scr.put(row, b.left + off, text, a);
    scr.put(row, b.left + off + static_cast<int>(text.size()), U"]", fr);
  };
  set_in_border(b.top, t, tit);
  scr.put(b.top + 1, b.left + 1, std::u32string(b.width + 2, U' '), txt);
  for (int k = 1; k <= n; ++k)
    scr.put(b.top + 1 + k, b.left + 1, U" " + b.lines[k - 1] + U" ", txt);
  scr.put(b.bottom - 1, b.left + 1, std::u32string(b.width + 2, U' '), txt);
  set_in_border(b.bottom, ins, insc);

  ProcScope proc(rt.kb, "KVXOOPS");
  if (req.responses) {
    for (;;) {
      // Sounds again after each answer that is not in the list; `action` keeps the last one, which
      // is the accepted one.
      rt.tone(920, 3);
      std::string c = rt.kb.wait_char();
      std::string up;
      for (char ch : c) up += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      result.action = up;
      if (std::find(req.responses->begin(), req.responses->end(), up) != req.responses->end())
        break;
    }
  } else {
    rt.tone(920, 3);
    rt.kb.wait_key();
  }

  if (implode && req.restore_screen) {
    // Largest picture first, so the window shrinks. The shadow lies outside these pictures and
    // goes only with the full restore below.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
      scr.restore(*it);
      rt.refresh();
      rt.env.sleep_ms(kStepMs);
    }
  }
  // Colours and cursor are put back even when the alert is left on the screen.
  rt.colors = saved_colors;
  if (req.restore_screen) scr.restore(result.saved);
  scr.set_cursor_visible(saved_cursor);
  scr.move(saved_row, saved_col);
  return result;
}

bool GETPRINT(const Runtime& rt) {
  return rt.out.print;
}
bool GETCONSOLE(const Runtime& rt) {
  return rt.out.console;
}
bool GETDEVICE_(const Runtime& rt) {
  return rt.out.device_printer;
}
bool GETCURS(const Runtime& rt) {
  return rt.screen.cursor_visible();
}

void PRT_SCRN(Runtime& rt) {
  std::string page;
  for (int r = 0; r < kRows; ++r) {
    page += rt.screen.row_text(r);
    page += "\r\n";
  }
  rt.printer.write(page);
}

void EJECT(Runtime& rt) {
  // The form feed must come before finish, so that it belongs to the job being ended.
  rt.printer.write("\x0c");
  rt.printer.finish();
}

}  // namespace tavimo
