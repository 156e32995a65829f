// Shared by the expression and bracket-notation tests: a reporter that records what the
// facility reports, a fixed clock and a scope with the session's one-character variables.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/expr/expr.hh"

namespace tavimo {

namespace testing_support {

struct Report {
  std::string entry, description, detail;  // detail: the model, or the name that failed
  std::vector<std::optional<Value>> operands;
};

// Thrown where the real reporter would end the program.
struct Ended {
  // A copy, so it stays valid after a test clears the reporter's list.
  Report report;
};

// Zero divide gets the reporter's substitute; every other report ends the "program".
class RecordingErrors : public ErrorHandler {
 public:
  std::vector<Report> reports;

  Value expr_error(const ErrorWhere&, const std::string& d, const std::string& model,
                   const std::vector<std::optional<Value>>& ops) override {
    reports.push_back({"EXPR_ERROR", d, model, ops});
    if (d.rfind("zero divide", 0) == 0) {
      // A remainder by zero gives back its left operand, so 7 % 0 is 7; a division, or a left
      // operand that is absent, falls through to 0.
      if (model.find('%') != std::string::npos && !ops.empty() && ops[0]) return *ops[0];
      return 0.0;
    }
    throw Ended{reports.back()};
  }
  void undef_error(const ErrorWhere&, const std::string& d, const std::string& name) override {
    // undef_error gets no operands, so the name is recorded as the single one; tests therefore see
    // a count of 1 for undefined names.
    reports.push_back({"UNDEF_ERROR", d, name, {Value(name)}});
    throw Ended{reports.back()};
  }
  void misc_error(const ErrorWhere&, const std::string& d) override {
    // Syntax errors such as an unclosed quote arrive here, with neither a model nor operands to
    // record.
    reports.push_back({"MISC_ERROR", d, "", {}});
    throw Ended{reports.back()};
  }
  // No bool comes back: like the other handlers that throw, this one ends the evaluation before a
  // caller could act on an answer.
  bool open_error(const ErrorWhere&, const std::string& d, const std::string&, bool) override {
    reports.push_back({"OPEN_ERROR", d, "", {}});
    throw Ended{reports.back()};
  }
  void db_error(const ErrorWhere&, const std::string& d) override {
    reports.push_back({"DB_ERROR", d, "", {}});
    throw Ended{reports.back()};
  }
  bool print_error(const ErrorWhere&) override {
    reports.push_back({"PRINT_ERROR", "", "", {}});
    throw Ended{reports.back()};
  }
};

// Only the clock; nothing the expression facility may use touches the rest.
class ClockEnv : public Env {
 public:
  // 20 December 2026, 3723.5 seconds after midnight: 3600 + 120 + 3.5, which TIME() shows as
  // 01:02:03 with the fraction dropped. now() returns it unchanged, so date and time results are
  // the same on each run.
  LocalTime time{2026, 12, 20, 3723.5};
  // Apart from now(), the calls do nothing or answer with -1, false, zero or an empty result, so
  // code that strayed into the file system would not touch real files.
  int open(const std::string&, int) override { return -1; }
  int create_new(const std::string&, unsigned) override { return -1; }
  void close(int) override {}
  long pread(int, void*, size_t, uint64_t) override { return -1; }
  bool pwrite(int, const void*, size_t, uint64_t) override { return false; }
  bool write(int, const void*, size_t) override { return false; }
  bool truncate(int, uint64_t) override { return false; }
  bool sync(int) override { return false; }
  uint64_t file_size(int) override { return 0; }
  FileInfo fstat(int) override { return {}; }
  bool set_mode(int, unsigned) override { return false; }
  bool set_owner(int, uint32_t, uint32_t) override { return false; }
  bool set_acl(int, bool, const std::vector<AclEntry>&) override { return false; }
  bool get_acl(const std::string&, bool, std::vector<AclEntry>*) override { return false; }
  FileInfo stat(const std::string&) override { return {}; }
  bool list_dir(const std::string&, std::vector<std::string>*) override { return false; }
  bool list_open_dir(int, std::vector<std::string>*) override { return false; }
  bool rename_noreplace(const std::string&, const std::string&) override { return false; }
  bool rename_replace(const std::string&, const std::string&) override { return false; }
  bool remove(const std::string&) override { return false; }
  bool make_dir(const std::string&, unsigned) override { return false; }
  bool chmod(const std::string&, unsigned) override { return false; }
  FileInfo stat_at(int, const std::string&) override { return {}; }
  bool rename_at(int, const std::string&, int, const std::string&) override { return false; }
  bool remove_at(int, const std::string&) override { return false; }
  int open_at(int, const std::string&, int) override { return -1; }
  bool lock(int, uint64_t, uint64_t, bool, bool) override { return false; }
  void unlock(int, uint64_t, uint64_t) override {}
  int run(const std::vector<std::string>&) override { return -1; }
  bool account(const std::string&, Account*) override { return false; }
  bool account_of(uint32_t, Account*) override { return false; }
  bool all_accounts(std::vector<Account>*) override { return false; }
  uint32_t user_id() override { return 0; }
  LocalTime now() override { return time; }
  void sleep_ms(int) override {}
  std::string getenv(const std::string&) override { return {}; }
};

// The session's variables that expressions commonly use, plus one of each type.
inline void fill_session_names(MapScope& s) {
  // Keys are in capitals; expressions may write the names in another case, as esc and EsC both
  // find ESC.
  s.vars["ESC"] = std::string("\x1b");
  s.vars["FF"] = std::string("\x0c");
  s.vars["CR"] = std::string("\r");
  s.vars["LF"] = std::string("\n");
  s.vars["BEL"] = std::string("\x07");
  // The trailing blank makes user four characters long, while alltrim(user) is BOB.
  s.vars["USER"] = std::string("BOB ");
  s.vars["NUM"] = 7.0;
  s.vars["FLAG"] = true;
  // The same date as ClockEnv::time, which the case date() = day relies on.
  s.vars["DAY"] = Date{2026, 12, 20};
  // A known name whose value is Nil: its type is U like that of an unknown name, but evaluating it
  // is no error.
  s.vars["NOTHING"] = Nil{};
}

}  // namespace testing_support
}  // namespace tavimo
