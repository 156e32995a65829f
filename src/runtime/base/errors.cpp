/*
 * Turns reported failures into exceptions or substitute results, keeping no state between calls. A
 * zero divide and a "USE" refused with the network flag set return to the caller; a printer
 * failure throws PrintAbandoned, which ends only the printing; the rest reach stop(), which throws
 * ProgramEnd with status 1.
 */
#include "runtime/base/errors.hh"

namespace tavimo {
namespace {

[[noreturn]] void stop(const std::string& description, const std::string& detail) {
  std::string msg = "tavimo: " + description;
  if (!detail.empty()) msg += ": " + detail;
  throw ProgramEnd{1, msg};
}

std::string place(const ErrorWhere& at) {
  return at.proc.empty() ? std::string() : "in " + at.proc;
}

}  // namespace

Value StopGapErrors::expr_error(const ErrorWhere& at, const std::string& description,
                                const std::string& model,
                                const std::vector<std::optional<Value>>& operands) {
  // `model` tells the operator: with "%" in it, 7 and 0 give back 7, while a quotient gives 0. A
  // remainder whose first operand is absent also falls through to 0.
  if (description == "zero divide") {
    // The remainder of a division by zero is the dividend; a quotient is 0.
    if (model.find('%') != std::string::npos && !operands.empty() && operands[0])
      return *operands[0];
    return 0.0;
  }
  stop(description, model.empty() ? place(at) : model);
}

void StopGapErrors::undef_error(const ErrorWhere&, const std::string& description,
                                const std::string& name) {
  stop(description, name);
}

void StopGapErrors::misc_error(const ErrorWhere& at, const std::string& description) {
  stop(description, place(at));
}

bool StopGapErrors::open_error(const ErrorWhere&, const std::string& command,
                               const std::string& file, bool neterr) {
  if (neterr && command == "USE") return false;
  stop("open error", command.empty() ? file : command + " " + file);
}

void StopGapErrors::db_error(const ErrorWhere& at, const std::string& description) {
  stop(description, place(at));
}

bool StopGapErrors::print_error(const ErrorWhere&) {
  throw PrintAbandoned{};
}

}  // namespace tavimo
