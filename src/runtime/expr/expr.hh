// The expression facility: xBase expressions given as text, as validations of forms and the
// bracket notation of settings strings use them. Nothing in it opens files, runs commands or
// assigns variables; the functions it can call are those of its FunctionTable.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/base/value.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// Resolves a name (given in upper case) to a value: session variables, fields of the current
// record, a form's field being edited. nullopt: no such name.
class NameScope {
 public:
  virtual ~NameScope() = default;
  virtual std::optional<Value> lookup(const std::string& upper_name) const = 0;
};

// A NameScope that looks in `first`, then in `next` (either may be null).
class ChainedScope : public NameScope {
 public:
  ChainedScope(const NameScope* first, const NameScope* next) : first_(first), next_(next) {}
  std::optional<Value> lookup(const std::string& n) const override;

 private:
  const NameScope* first_;
  const NameScope* next_;
};

// A NameScope over a small map (for tests and for a form's field being edited).
class MapScope : public NameScope {
 public:
  std::map<std::string, Value> vars;  // upper-case names
  std::optional<Value> lookup(const std::string& n) const override;
};

struct ExprContext;
using ExprFunction = std::function<Value(const std::vector<Value>& args, ExprContext& ctx)>;

// Library functions callable from expressions (called "through the function table": the type
// test reports such a call as "UI" without calling it).
class FunctionTable {
 public:
  // ALLTRIM, TRIM, RTRIM, LTRIM, UPPER, LOWER, LEN, EMPTY, SUBSTR, LEFT, RIGHT, SPACE,
  // REPLICATE, STR, VAL, TIME, DTOC, DATE are registered by the constructor.
  FunctionTable();
  void add(const std::string& upper_name, ExprFunction fn);
  const ExprFunction* find(const std::string& upper_name) const;

 private:
  std::map<std::string, ExprFunction> fns_;
};

struct ExprContext {
  const NameScope& names;
  const FunctionTable& functions;
  ErrorHandler& errors;
  ErrorWhere where;
  bool british_dates = false;  // DTOC: dd/mm/yy, else mm/dd/yy
  Env* env = nullptr;          // clock of TIME() and DATE(); null: Env::posix()
};

// TYPE() of an expression text: "C", "N", "D", "L", "U", "UE" (syntax error) or "UI" (calls a
// function of the table, which is not called). Never calls a table function.
std::string expr_type(const std::string& text, ExprContext& ctx);

// Evaluates an expression text. Failures go to ctx.errors: a syntax error is a MISC_ERROR
// "expression error", an unknown name UNDEF_ERROR "undefined identifier", an operator given
// wrong types EXPR_ERROR "type mismatch" with its model ("_1 + _2") and operands; a zero
// divide returns the reporter's substitute (0, or the dividend for %).
Value expr_eval(const std::string& text, ExprContext& ctx);

// expr_eval that reports nothing: nullopt when the evaluation fails (a zero divide still gives
// its substitute). For validations, where a failure only means "not valid".
std::optional<Value> expr_try_eval(const std::string& text, ExprContext& ctx);

// EMPTY(): blank text, 0, .F., the empty date, Nil.
bool is_empty(const Value& v);
// STR() of a number with the facility's defaults (width 10), used wherever a number is shown.
std::string number_to_text(double n);

}  // namespace tavimo
