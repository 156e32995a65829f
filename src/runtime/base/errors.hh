// How the facilities hand a failure they cannot settle to the run-time error reporter. The
// reporter lives above runtime/ and registers itself at start-up; until then (and in tests)
// StopGapErrors ends the program with a one-line message.
#pragma once

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/value.hh"

namespace tavimo {

// Thrown to end the program; main() catches it, restores the terminal and exits with `status`.
struct ProgramEnd {
  int status = 0;
  // Shown on stderr after the terminal is restored, when not empty.
  std::string message;
  // Leave the last screen visible after the terminal is restored (an error report that
  // the user is to keep).
  bool keep_screen = false;
};

// Thrown by a printer failure the user chose not to retry; the innermost printing block
// (PrintBlock in printer.hh) catches it.
struct PrintAbandoned {};

// Where a failure happened, for the report.
struct ErrorWhere {
  std::string proc;  // procedure name, "<startup>" when none
  int line = 0;      // line of the program's source that raised the failure
  // This place, with the line of the source that calls it: the caller raises the failure.
  ErrorWhere raised(std::source_location at = std::source_location::current()) const {
    return {proc, static_cast<int>(at.line())};
  }
};

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  // "zero divide" returns its substitute; anything else ends the program.
  virtual Value expr_error(const ErrorWhere& at, const std::string& description,
                           const std::string& model,
                           const std::vector<std::optional<Value>>& operands) = 0;
  [[noreturn]] virtual void undef_error(const ErrorWhere& at, const std::string& description,
                                        const std::string& name) = 0;
  [[noreturn]] virtual void misc_error(const ErrorWhere& at, const std::string& description) = 0;
  // true: try the open again; false: give up and carry on (or the program ends).
  // `neterr` is the table facility's network-error flag at the moment of the failure.
  virtual bool open_error(const ErrorWhere& at, const std::string& command, const std::string& file,
                          bool neterr) = 0;
  [[noreturn]] virtual void db_error(const ErrorWhere& at, const std::string& description) = 0;
  // true: send the failed output again; otherwise throws PrintAbandoned.
  virtual bool print_error(const ErrorWhere& at) = 0;
};

// Ends the program at every failure with "tavimo: <description>: <detail>"; zero divide gives
// the substitute values; a refused "USE" open returns false quietly.
class StopGapErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string&, const std::string&,
                   const std::vector<std::optional<Value>>&) override;
  [[noreturn]] void undef_error(const ErrorWhere&, const std::string&, const std::string&) override;
  [[noreturn]] void misc_error(const ErrorWhere&, const std::string&) override;
  bool open_error(const ErrorWhere&, const std::string&, const std::string&, bool) override;
  [[noreturn]] void db_error(const ErrorWhere&, const std::string&) override;
  bool print_error(const ErrorWhere&) override;
};

}  // namespace tavimo
