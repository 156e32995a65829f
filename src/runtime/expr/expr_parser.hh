// Parsed form of an expression text, private to the expression facility.
#pragma once

#include <string>
#include <vector>

#include "runtime/base/value.hh"

namespace tavimo::expr {

enum class Op {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kEq,       // =   texts: left begins with right
  kExactEq,  // ==
  kNe,       // <> # !=
  kLt,
  kGt,
  kLe,
  kGe,
  kContains,  // $
  kAnd,
  kOr,
  kNot,
  kNeg,
  kPlus,
};

struct Node {
  enum class Kind {
    kLiteral,  // value
    kName,     // name
    kCall,     // name(kids...)
    kUnary,    // ops[0] kids[0]
    kChain,    // kids[0] ops[0] kids[1] ops[1] kids[2] ... left to right
  };
  Kind kind = Kind::kLiteral;
  Value value;
  std::string name;  // upper case
  std::vector<Node> kids;
  std::vector<Op> ops;
  std::vector<std::string> spellings;  // of ops, for error models
};

// Nesting is bounded so that neither parsing nor evaluation can exhaust the stack; the budget
// is shared by every expression being parsed or evaluated on this thread, because an
// expression can evaluate another (EXPANSION of a variable that holds a call of EXPANSION).
inline constexpr int kMaxParseNesting = 100;
inline constexpr int kMaxTotalNesting = 500;

// Holds one unit of the thread's nesting budget; ok() is false once the budget is spent.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const;
  static int level();
};

struct ParseError {};

// Parses a whole expression text; throws ParseError when it is not one.
Node parse(const std::string& text);

}  // namespace tavimo::expr
