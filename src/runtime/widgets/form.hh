// The form facility (@ ... GET / READ): entry fields bound to a variable or to a field of the
// current record, with pictures "@!" (capitals as typed), "@S<n>" (an n-column window that
// scrolls sideways) and validations evaluated when a field is left.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavimo {

class Runtime;
class Table;

struct Get {
  int row = 0, col = 0;  // where the field starts
  std::string name;      // upper case; READVAR() is its first 10 characters
  std::function<std::string()> get;
  std::function<void(const std::string&)> set;
  int width = 0;        // characters the value holds
  std::string picture;  // "", "@!", "@S40", "@!S40"
  std::string valid;    // expression text; "" for none
  // The value is stored in code page 437 (table text): a character it cannot hold is refused
  // as typed, and the width counts characters. Set for fields of a table.
  bool cp437 = false;

  // A field for a text variable; its width is the variable's length.
  static Get var(int row, int col, std::string name, std::string& value, std::string picture = "",
                 std::string valid = "");
  // A field of the current record of `table`.
  static Get field(int row, int col, Table& table, const std::string& field,
                   std::string picture = "", std::string valid = "");
};

struct ReadResult {
  bool updated = false;  // UPDATED(): some field's value was changed
  int exit_key = 0;      // the key that ended the read (27 Esc, 3 PgDn, 23, 13)
};

// READ: edits the fields from the first. Leaving a field (Enter, arrows, Tab) writes its
// value and evaluates its validation with the field's name bound to the edited value; the
// cursor stays while it is false. With confirm on, typing past the end stays in the field.
// Enter past the last field, PgDn and 23 (F10, Ctrl-W) end the read keeping the input; Esc
// ends it dropping the edit of the current field. A field wider than the rest of its row
// scrolls within the visible part. F1 reaches the help handler with READVAR() set.
// `shown`, when given, runs once the fields are on the screen model, before the first key is
// read; false from it ends the read at once, changing nothing (exit key 0).
ReadResult read_gets(Runtime& rt, std::vector<Get>& gets, const std::function<bool()>& shown = {});

}  // namespace tavimo
