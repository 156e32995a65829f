// Key codes, as INKEY() and LASTKEY() report them. Characters are their Unicode code points;
// the other keys use the classic PC values, so that Enter is 13, Esc 27 and F10 types 23.
#pragma once

namespace tavimo::key {

inline constexpr int kNone = 0;
inline constexpr int kHome = 1;
inline constexpr int kCtrlB = 2;
inline constexpr int kPgDn = 3;
inline constexpr int kRight = 4;
inline constexpr int kUp = 5;
inline constexpr int kEnd = 6;
inline constexpr int kDel = 7;
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kCtrlEnter = 10;
inline constexpr int kEnter = 13;
inline constexpr int kPgUp = 18;
inline constexpr int kLeft = 19;
inline constexpr int kIns = 22;
inline constexpr int kCtrlW = 23;
inline constexpr int kDown = 24;
inline constexpr int kCtrlY = 25;
inline constexpr int kEsc = 27;
inline constexpr int kF1 = 28;
inline constexpr int kCtrlHome = 29;
inline constexpr int kCtrlEnd = 30;
inline constexpr int kCtrlPgUp = 31;
inline constexpr int kShiftTab = -271;  // negative: no character has this code
// F2 to F10 are -1 to -9.
inline constexpr int kF2 = -1;
inline constexpr int kF10 = -9;
inline constexpr int fkey(int n) {
  return n == 1 ? kF1 : -(n - 1);
}
// Set by the terminal when it hangs up; every wait treats it as Esc after ending the program.
inline constexpr int kHangup = -1000;
// Set by the terminal after a resize; not a key the program sees.
inline constexpr int kResize = -1001;
// Set by the terminal when its input has ended (closed, or at the end of a file).
inline constexpr int kInputEnded = -1002;
// Set by the terminal when the user leaves at the notice that it is too small.
inline constexpr int kLeave = -1003;

// A key "has a character" when it types something printable.
inline constexpr bool has_char(int k) {
  return k >= 32 && k != 127 && k < 0x110000;
}

}  // namespace tavimo::key
