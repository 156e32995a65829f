// The run-time error reporter: explains a failure of the facilities in the alert window and
// then supplies a value, retries, abandons the printout or ends the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"

namespace tavimo {

class Runtime;

// ETOC: any value as text for the report, dates in the session's style.
std::string ETOC(const Runtime& rt, const std::optional<Value>& v);

class Reporter : public ErrorHandler {
 public:
  explicit Reporter(Runtime& rt) : rt_(rt) {}

  Value expr_error(const ErrorWhere& at, const std::string& description, const std::string& model,
                   const std::vector<std::optional<Value>>& operands) override;
  [[noreturn]] void undef_error(const ErrorWhere& at, const std::string& description,
                                const std::string& name) override;
  [[noreturn]] void misc_error(const ErrorWhere& at, const std::string& description) override;
  bool open_error(const ErrorWhere& at, const std::string& command, const std::string& file,
                  bool neterr) override;
  [[noreturn]] void db_error(const ErrorWhere& at, const std::string& description) override;
  bool print_error(const ErrorWhere& at) override;

  // The lines of the standard report, for the entry point's operands (absent: no line).
  static std::vector<std::string> report_lines(const Runtime& rt, const ErrorWhere& at,
                                               const std::string& description,
                                               const std::optional<std::string>& model,
                                               const std::vector<std::optional<Value>>& operands);

 private:
  struct OutputState {
    bool device = false, print = false, console = true;
  };
  OutputState record();
  void to_screen();
  void put_back(const OutputState& s);
  [[noreturn]] void standard_report(const std::string& title, std::vector<std::string> lines);
  // Ends the run; `keep_screen` when the report is to stay readable after the end.
  [[noreturn]] void end_program(bool keep_screen);

  Runtime& rt_;
};

}  // namespace tavimo
