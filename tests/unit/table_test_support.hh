// Shared pieces of the table tests: an error reporter that throws what it was told, a table
// on a private directory, and user tables made byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_test_util.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_workspace.hh"

namespace tavimo::testing {

// What a facility handed to the reporter.
struct Reported {
  std::string entry;        // "db_error", "open_error", ...
  std::string description;  // the description, or for an open error the command and file
};

class ThrowingErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& d, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    throw Reported{"expr_error", d};
  }
  [[noreturn]] void undef_error(const ErrorWhere&, const std::string& d,
                                const std::string&) override {
    throw Reported{"undef_error", d};
  }
  [[noreturn]] void misc_error(const ErrorWhere&, const std::string& d) override {
    throw Reported{"misc_error", d};
  }
  bool open_error(const ErrorWhere&, const std::string& command, const std::string& file,
                  bool) override {
    throw Reported{"open_error", command + " " + file};
  }
  [[noreturn]] void db_error(const ErrorWhere&, const std::string& d) override {
    throw Reported{"db_error", d};
  }
  bool print_error(const ErrorWhere&) override { throw Reported{"print_error", ""}; }
};

// Runs `f` and gives back what it reported ("" entry when nothing).
template <class F>
Reported reported(F f) {
  try {
    f();
  } catch (const Reported& r) {
    return r;
  }
  return Reported{};
}

// The user table's fields in a width-padded record: name first, the rest in file order.
inline std::string pad(const std::string& s, size_t w) {
  std::string r = s.substr(0, w);
  r.resize(w, ' ');
  return r;
}

// A table file with these fields and records (each given as the field values in order).
inline std::string table_bytes(const std::vector<FieldDesc>& fields,
                               const std::vector<std::vector<std::string>>& records,
                               const std::vector<bool>& deleted = {}) {
  std::string out = dbf::make_header(fields, 2026, 12, 20, uint32_t(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    out += (i < deleted.size() && deleted[i]) ? '*' : ' ';
    for (size_t f = 0; f < fields.size(); ++f)
      out += pad(f < records[i].size() ? records[i][f] : "", size_t(fields[f].width));
  }
  out += '\x1a';
  return out;
}

// A table on a private directory, with the reporter above.
struct TableEnv {
  TempDir dir;
  ThrowingErrors throwing;
  Env& env = Env::posix();
  TableWorkspace ws{throwing, env};
  ErrorHandler*& errors = ws.errors;
  Files& files = ws.files;
  ReadOnlyFallback& fallback = ws.fallback;
  TableSettings& settings = ws.settings;
  Table& table = ws.table;

  std::string path(const std::string& name) const { return dir / name; }

  // MAILDATA.DBF with these names (other fields blank).
  void make_users(const std::vector<std::string>& names, const std::vector<bool>& deleted = {}) {
    std::vector<std::vector<std::string>> recs;
    for (const auto& n : names) recs.push_back({n});
    write_file(path("MAILDATA.DBF"), table_bytes(user_table_fields(), recs, deleted));
  }
  std::string table_name(const std::string& n = "MAILDATA") const { return dir / n; }

  // The names in the current order from the top, trimmed.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (table.go_top(); !table.eof(); table.skip()) {
      std::string n = table.get("NAME");
      n.erase(n.find_last_not_of(' ') + 1);
      out.push_back(n);
    }
    return out;
  }
};

}  // namespace tavimo::testing
