// CSV for the administrator's export and import.
#include <cstring>

#include "directory/postoffice.hh"

namespace tavimo {

bool each_csv_row(std::string* buffer, const CsvRow& row, std::string* error) {
  std::vector<std::string_view> fields;  // the current row's
  std::string& text = *buffer;
  char* base = text.data();
  // A field's text is written over its raw bytes, which are never fewer: no copies.
  size_t start = 0, w = 0;   // the current field: where it begins, where its next byte goes
  bool quoted = false;       // inside a quoted field
  bool was_quoted = false;   // the current field was quoted (only blanks may follow)
  bool row_started = false;  // something of the current row was read
  int line = 1;
  int row_line = 1;
  auto end_field = [&] {
    fields.emplace_back(base + start, w - start);
    was_quoted = false;
  };
  auto end_row = [&] {
    end_field();
    row(fields.data(), fields.size(), row_line);
    fields.clear();
    row_started = false;
  };
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    char c = base[i];
    const bool empty = w == start;
    if (!row_started && !quoted && empty && !was_quoted) row_line = line;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < size && base[i + 1] == '"') {
          base[w++] = '"';
          ++i;
        } else {
          quoted = false;
          was_quoted = true;
        }
      } else {
        if (c == '\n') ++line;
        base[w++] = c;
      }
      continue;
    }
    if (c == ',') {
      end_field();
      start = w = i + 1;
      row_started = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < size && base[i + 1] == '\n') ++i;
      if (row_started || !empty || was_quoted) end_row();
      start = w = i + 1;
      was_quoted = false;
      ++line;
    } else if (c == '"' && empty && !was_quoted) {
      quoted = true;
      row_started = true;
    } else if (was_quoted) {
      if (c != ' ' && c != '\t') {
        *error = "line " + std::to_string(line) + ": text after a closing quote";
        return false;
      }
    } else {
      // The rest of an unquoted field: only a separator or a line end ends it.
      size_t j = i + 1;
      while (j < size && base[j] != ',' && base[j] != '\n' && base[j] != '\r') ++j;
      if (w != i) std::memmove(base + w, base + i, j - i);
      w += j - i;
      i = j - 1;
      row_started = true;
    }
  }
  if (quoted) {
    *error = "line " + std::to_string(row_line) + ": quote not closed";
    return false;
  }
  if (row_started || w != start || was_quoted) end_row();
  return true;
}

bool parse_csv_in_place(std::string* buffer, CsvFields* out, std::string* error) {
  out->fields.clear();
  out->row_ends.clear();
  out->lines.clear();
  return each_csv_row(
      buffer,
      [&](const std::string_view* fields, size_t n, int line) {
        out->fields.insert(out->fields.end(), fields, fields + n);
        out->row_ends.push_back(out->fields.size());
        out->lines.push_back(line);
      },
      error);
}

bool parse_csv(const std::string& text, std::vector<std::vector<std::string>>* rows,
               std::vector<int>* lines, std::string* error) {
  rows->clear();
  lines->clear();
  std::string buffer = text;
  CsvFields f;
  if (!parse_csv_in_place(&buffer, &f, error)) return false;
  size_t from = 0;
  for (size_t end : f.row_ends) {
    rows->emplace_back(f.fields.begin() + long(from), f.fields.begin() + long(end));
    from = end;
  }
  *lines = std::move(f.lines);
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
