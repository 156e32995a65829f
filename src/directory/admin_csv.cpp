// CSV for the administrator's export and import.
#include "directory/postoffice.hh"

namespace tavimo {

bool parse_csv(const std::string& text, std::vector<std::vector<std::string>>* rows,
               std::vector<int>* lines, std::string* error) {
  rows->clear();
  lines->clear();
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;       // inside a quoted field
  bool was_quoted = false;   // the current field was quoted (only blanks may follow)
  bool row_started = false;  // something of the current row was read
  int line = 1;
  int row_line = 1;
  auto end_field = [&] {
    row.push_back(field);
    field.clear();
    was_quoted = false;
  };
  auto end_row = [&] {
    end_field();
    rows->push_back(std::move(row));
    lines->push_back(row_line);
    row.clear();
    row_started = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!row_started && !quoted && field.empty() && !was_quoted) row_line = line;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
          was_quoted = true;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == ',') {
      end_field();
      row_started = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (row_started || !field.empty() || was_quoted) end_row();
      ++line;
    } else if (c == '"' && field.empty() && !was_quoted) {
      quoted = true;
      row_started = true;
    } else if (was_quoted) {
      if (c != ' ' && c != '\t') {
        *error = "line " + std::to_string(line) + ": text after a closing quote";
        return false;
      }
    } else {
      field += c;
      row_started = true;
    }
  }
  if (quoted) {
    *error = "line " + std::to_string(row_line) + ": quote not closed";
    return false;
  }
  if (row_started || !field.empty() || was_quoted) end_row();
  return true;
}

std::string csv_line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos ||
                 (!f.empty() && (f.front() == ' ' || f.back() == ' '));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

}  // namespace tavimo
