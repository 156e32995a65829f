/*
 * Shows a list of entry fields and edits them one at a time, each through its own get and set
 * functions. read_gets draws the fields, then for the current one copies the value into a row of
 * character cells that the keys change. Leaving the field runs accept, which turns the cells back
 * into bytes, checks the validation and stores a changed value; move then picks the next field or
 * ends the read. The helpers above convert between bytes and cells, since a value's width limits
 * both.
 */
#include "runtime/widgets/form.hh"

#include <algorithm>
#include <cctype>

#include "runtime/expr/expr.hh"
#include "runtime/runtime.hh"
#include "runtime/table/table.hh"
#include "runtime/text/codepage.hh"

namespace tavimo {
namespace {

struct Picture {
  bool upper = false;
  int window = 0;  // 0: the whole width
};

// "@!", "@S40", "@!S40": the function letters after "@", up to a blank.
Picture parse_picture(const std::string& p) {
  Picture pic;
  if (p.empty() || p[0] != '@') return pic;
  // Letters other than ! and S are passed over, and a blank ends the list.
  for (size_t i = 1; i < p.size() && p[i] != ' '; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
    if (c == '!') {
      pic.upper = true;
    } else if (c == 'S') {
      int n = 0;
      // Digits are taken while n is below 10000, which keeps n from overflowing; @S40 goes 4, then
      // 40. S without digits leaves 0, the whole width.
      while (i + 1 < p.size() && std::isdigit(static_cast<unsigned char>(p[i + 1])) && n < 10000)
        n = n * 10 + (p[++i] - '0');
      pic.window = n;
    }
  }
  return pic;
}

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::u32string rtrim(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

// The cells a value shows in a field of `width`.
std::u32string to_cells(const std::string& value, int width) {
  std::u32string cells = decode_text(value);
  cells.resize(static_cast<size_t>(width), U' ');
  return cells;
}

// The stored form of edited cells: UTF-8 (or code page 437) padded with blanks to `width`
// bytes.
std::string to_value(const std::u32string& cells, int width, bool cp437) {
  std::u32string t = rtrim(cells);
  std::string s;
  if (!cp437 || !encode_cp437(t, &s)) s = to_utf8(t);
  // Drops whole characters until the bytes fit: for a UTF-8 value of width 3, two é take 4 bytes,
  // so one stays and a blank fills up. It also keeps the subtraction below from wrapping.
  while (static_cast<int>(s.size()) > width && !t.empty()) {
    t.pop_back();
    s = to_utf8(t);
  }
  s.append(static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

// Trailing blanks do not count, as to_value pads afresh. For code page 437, a character without a
// code there fails as well.
bool fits(const std::u32string& cells, int width, bool cp437) {
  std::string s;
  if (cp437) return encode_cp437(rtrim(cells), &s) && static_cast<int>(s.size()) <= width;
  return static_cast<int>(to_utf8(rtrim(cells)).size()) <= width;
}

}  // namespace

Get Get::var(int row, int col, std::string name, std::string& value, std::string picture,
             std::string valid) {
  Get g;
  g.row = row;
  g.col = col;
  g.name = upper_ascii(std::move(name));
  // Both functions hold a reference, so the variable must outlive the Get. The width is its length
  // now and does not follow later changes.
  g.get = [&value] { return value; };
  g.set = [&value](const std::string& v) { value = v; };
  g.width = static_cast<int>(value.size());
  g.picture = std::move(picture);
  g.valid = std::move(valid);
  return g;
}

Get Get::field(int row, int col, Table& table, const std::string& field, std::string picture,
               std::string valid) {
  Get g;
  g.row = row;
  g.col = col;
  g.name = upper_ascii(field);
  // The table is held by reference and must outlive the Get, while the field name is copied. Reads
  // and writes go to the record current at the time of the call.
  g.get = [&table, field] { return table.get(field); };
  g.set = [&table, field](const std::string& v) { table.put(field, v); };
  g.width = table.field_len(field);
  g.cp437 = true;
  g.picture = std::move(picture);
  g.valid = std::move(valid);
  return g;
}

ReadResult read_gets(Runtime& rt, std::vector<Get>& gets, const std::function<bool()>& shown) {
  ReadResult res;
  if (gets.empty()) return res;

  auto width_of = [](const Get& g, const std::string& value) {
    // Without a set width, the value's length in bytes serves.
    return g.width > 0 ? g.width : static_cast<int>(value.size());
  };
  auto visible = [](const Get& g, int width) {
    Picture pic = parse_picture(g.picture);
    int w = pic.window > 0 ? std::min(pic.window, width) : width;
    // The smallest of window, width and the room left on the row: on 80 columns, a 40-wide field
    // at column 60 with @S30 shows 20. It is 0 when the field starts off the right edge.
    return std::max(0, std::min(w, kCols - g.col));
  };
  auto show = [&](const Get& g, const std::u32string& cells, int off, Attr attr) {
    int vis = visible(g, static_cast<int>(cells.size()));
    if (vis <= 0) return;
    std::u32string part = cells.substr(static_cast<size_t>(off), static_cast<size_t>(vis));
    part.resize(static_cast<size_t>(vis), U' ');
    rt.screen.put(g.row, g.col, std::u32string_view(part), attr);
  };
  auto value_of = [](const Get& g) { return g.get ? g.get() : std::string(); };

  for (const Get& g : gets) {
    std::string v = value_of(g);
    show(g, to_cells(v, width_of(g, v)), 0, rt.colors.unselected);
  }
  if (shown && !shown()) return res;

  const int last = static_cast<int>(gets.size()) - 1;
  int i = 0;
  // Declared outside the loop, so the insert mode carries over from field to field.
  bool insert = false;
  for (;;) {
    Get& g = gets[i];
    const Picture pic = parse_picture(g.picture);
    // Read again on each entry, so a value changed since the first drawing is edited as it now
    // stands.
    const std::string original = value_of(g);
    const int width = width_of(g, original);
    std::u32string cells = to_cells(original, width);
    bool edited = false;
    int pos = 0;  // may stand at `width`: past the end
    int off = 0;
    const int vis = visible(g, width);
    // Cut by characters rather than bytes, so a multibyte character is not split.
    rt.kb.set_readvar(from_utf8(g.name).size() > 10 ? to_utf8(from_utf8(g.name).substr(0, 10))
                                                    : g.name);

    // Validates the edited value; when it holds, writes a changed value back.
    auto accept = [&]() -> bool {
      // An untouched field keeps its exact bytes, so padding or encoding anew cannot pass for a
      // change.
      std::string v = edited ? to_value(cells, width, g.cp437) : original;
      if (!g.valid.empty()) {
        MapScope field_scope;
        // The validation sees the new value under the field's name before it is stored; a refused
        // value is not written.
        field_scope.vars[g.name] = Value(v);
        ChainedScope scope(&field_scope, &rt.names());
        ExprContext ctx = rt.expr_context(scope);
        Value r = expr_eval(g.valid, ctx);
        // A result that is not a logical true refuses the value and sends the cursor to the
        // field's start.
        if (!(std::holds_alternative<bool>(r) && std::get<bool>(r))) {
          pos = 0;
          return false;
        }
      }
      if (v != original) {
        if (g.set) g.set(v);
        res.updated = true;
      }
      show(g, to_cells(v, width), 0, rt.colors.unselected);
      return true;
    };
    auto finish = [&](int k) {
      res.exit_key = k;
      // The name is cleared however the editing ends, so it does not outlast the read.
      rt.kb.set_readvar("");
      return res;
    };

    int move = 0;  // -1 back, +1 on; 2: the read ends
    int end_key = 0;
    while (move == 0) {
      // At pos == width the cursor is drawn on the last cell, there being none beyond.
      const int shown = width > 0 ? std::min(pos, width - 1) : 0;
      if (shown < off) off = shown;
      // Scrolls just enough: with 10 cells visible and off 0, cell 12 gives off 3.
      if (vis > 0 && shown >= off + vis) off = shown - vis + 1;
      show(g, cells, off, rt.colors.enhanced);
      rt.screen.move(g.row, std::min(g.col + shown - off, kCols - 1));

      int k = rt.kb.wait_key();
      switch (k) {
        case key::kEsc:
          // Restores the display of this field alone; values stored on leaving earlier fields
          // remain.
          show(g, to_cells(original, width), 0, rt.colors.unselected);
          return finish(k);
        case key::kEnter:
          if (accept()) {
            if (i == last) {
              move = 2, end_key = k;
            } else {
              move = 1;
            }
          }
          break;
        case key::kDown:
        case key::kTab:
          // The position is tested first, so Down on the last field does not even run the
          // validation.
          if (i < last && accept()) move = 1;
          break;
        case key::kUp:
        case key::kShiftTab:
          if (i > 0 && accept()) move = -1;
          break;
        case key::kPgDn:
        case key::kPgUp:
        case key::kCtrlW:
          if (accept()) move = 2, end_key = k;
          break;
        case key::kLeft:
          // From past the end of a 10-wide field pos goes from 10 to 8, because the cursor was
          // already shown on cell 9.
          if (pos > 0) pos = std::min(pos, width - 1) - 1;
          break;
        case key::kRight:
          if (pos < width - 1) ++pos;
          break;
        case key::kHome:
          pos = 0;
          break;
        case key::kEnd:
          // Just after the last nonblank, but within the field: ABC in 10 cells gives 3, a full
          // field 9.
          pos = std::min(static_cast<int>(rtrim(cells).size()), std::max(width - 1, 0));
          break;
        case key::kIns:
          insert = !insert;
          break;
        case key::kDel:
          if (pos < width) {
            cells.erase(static_cast<size_t>(pos), 1);
            // The blank keeps cells at exactly width, which the indexing by pos counts on.
            cells.push_back(U' ');
            edited = true;
          }
          break;
        case key::kBackspace:
          if (pos > 0) {
            --pos;
            cells.erase(static_cast<size_t>(pos), 1);
            cells.push_back(U' ');
            edited = true;
          }
          break;
        case key::kCtrlY:
          for (int c = pos; c < width; ++c) cells[static_cast<size_t>(c)] = U' ';
          edited = true;
          break;
        default: {
          if (!key::has_char(k)) break;
          if (pos >= width) {
            rt.term.bell();
            break;
          }
          char32_t c = static_cast<char32_t>(k);
          if (pic.upper) c = unicode_upper(c);
          // Works on a copy, so a refused character leaves the cells as they were.
          std::u32string next = cells;
          if (insert) {
            // Nothing typed falls off the end of the field.
            if (next.back() != U' ') {
              rt.term.bell();
              break;
            }
            next.insert(next.begin() + pos, c);
            next.pop_back();
          } else {
            next[static_cast<size_t>(pos)] = c;
          }
          // Characters may fit by count and still be too long in bytes, so the stored form is
          // measured.
          if (!fits(next, width, g.cp437)) {
            rt.term.bell();
            break;
          }
          cells = std::move(next);
          edited = true;
          ++pos;
          // With confirm off, filling the last cell leaves the field like Enter. If the validation
          // refuses, accept has set pos to 0 and editing goes on.
          if (pos == width && !rt.set.confirm && accept()) {
            if (i == last) {
              move = 2, end_key = k;
            } else {
              move = 1;
            }
          }
          break;
        }
      }
    }
    if (move == 2) return finish(end_key);
    // Stays within the list: -1 is set only above the first field and +1 only before the last.
    i += move;
  }
}

}  // namespace tavimo
