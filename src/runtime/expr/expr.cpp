/*
 * Evaluates xBase-style expressions given as text and supplies the library functions they can
 * call. expr::parse turns the text into a tree, which Evaluator walks recursively, taking names
 * from the context's scope and functions from its table. Failures go to the context's error
 * handler, and a value that expr_error returns takes the place of the failed operation. expr_eval
 * reports to the caller's own handler, while expr_type and expr_try_eval put in a handler that
 * throws private types and turn these into a type code or an empty result.
 */
#include "runtime/expr/expr.hh"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/expr/expr_parser.hh"

namespace tavimo {

namespace {

using expr::Node;
using expr::Op;

// No text that the facility builds is longer than this.
constexpr size_t kMaxText = 65535;

using Operands = std::vector<std::optional<Value>>;

// The pointer refers into v, so it must not outlive it; null means that v holds another type.
const std::string* as_text(const Value& v) {
  return std::get_if<std::string>(&v);
}
const double* as_number(const Value& v) {
  return std::get_if<double>(&v);
}

// A count or position from a number: truncated, NaN as 0, far out of range clamped.
long long to_count(double d) {
  if (std::isnan(d)) return 0;
  // The range is cut before the cast because converting a double that does not fit is undefined.
  // The bound also leaves room for callers to add a text length without overflow.
  if (d > 1e15) return 1000000000000000LL;
  if (d < -1e15) return -1000000000000000LL;
  return static_cast<long long>(d);
}

// Fixed-point text of a number, independent of the locale; "" when it is not finite.
std::string fixed(double n, int decimals) {
  if (!std::isfinite(n)) return {};
  // The largest double has 309 digits before the point, so 400 bytes also hold a sign, a point and
  // the 15 decimals that STR allows at most.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return {};
  std::string s(buf, r.ptr);
  // A negative number that rounds to zero is shown as zero.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string pad_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// A number that does not fit fills the field with asterisks, as does one that is not finite. Width
// 6 with 2 decimals shows 3.14159 as "  3.14", while 1234.5 in width 5 becomes "*****". The width
// must not be negative.
std::string format_number(double n, int width, int decimals) {
  std::string s = fixed(n, decimals);
  if (s.empty() || s.size() > static_cast<size_t>(width)) return std::string(width, '*');
  return pad_left(s, width);
}

// Texts are UTF-8 when they are valid UTF-8; positions and lengths then count characters,
// otherwise bytes (printer control strings hold arbitrary bytes).
bool valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    // A sequence cut off by the end of the text is invalid. The subtraction cannot wrap because i
    // < n here.
    if (n - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Byte offset of each character, plus the end.
std::vector<size_t> char_offsets(const std::string& s) {
  std::vector<size_t> off;
  bool utf8 = valid_utf8(s);
  for (size_t i = 0; i < s.size(); ++i) {
    // In UTF-8 text the bytes 10xxxxxx continue a character and start none. A text with bytes 61
    // C3 A9 yields offsets 0, 1 and 3: two characters and the end.
    if (!utf8 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) off.push_back(i);
  }
  // The extra entry makes the length equal to the list size minus one and lets a range end at the
  // last character.
  off.push_back(s.size());
  return off;
}

// Characters [from, from + count) of s, 0-based, clipped to the text.
std::string char_range(const std::string& s, long long from, long long count) {
  std::vector<size_t> off = char_offsets(s);
  long long len = static_cast<long long>(off.size()) - 1;
  if (from < 0) from = 0;
  if (from >= len || count <= 0) return {};
  // The count is compared with what is left before anything is added. With length 5, from 3 and
  // count 10, the range ends at 5.
  long long to = count > len - from ? len : from + count;
  return s.substr(off[from], off[to] - off[from]);
}

long long char_length(const std::string& s) {
  return static_cast<long long>(char_offsets(s).size()) - 1;
}

std::string trim_right(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
std::string trim_left(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// xBase text comparison: the right operand decides how many characters count, so a text is
// "equal" to any beginning of itself.
int compare_text(const std::string& a, const std::string& b) {
  size_t m = std::min(a.size(), b.size());
  int c = std::memcmp(a.data(), b.data(), m);
  if (c != 0) return c < 0 ? -1 : 1;
  // "ABC" against "AB" gives 0 because the right text is used up, but "AB" against "ABC" gives -1.
  // An empty right operand equals any text. The order is by byte value.
  return b.size() <= a.size() ? 0 : -1;
}

// Builds the model shown in reports, such as "_1 + _2"; the numbers refer to the operands passed
// along, in the same order.
std::string binary_model(const std::string& spelling) {
  return "_1 " + spelling + " _2";
}

// ---- evaluation

class Evaluator {
 public:
  explicit Evaluator(ExprContext& ctx) : ctx_(ctx) {}

  Value eval(const Node& n) {
    // Lives as long as this call, so the guards nest with the recursion over the tree.
    expr::NestingGuard guard;
    if (!guard.ok()) ctx_.errors.misc_error(ctx_.where.raised(), "expression error");
    switch (n.kind) {
      case Node::Kind::kLiteral:
        return n.value;
      case Node::Kind::kName: {
        std::optional<Value> v = ctx_.names.lookup(n.name);
        // undef_error must not return, because the next statement takes the value out of v.
        if (!v) ctx_.errors.undef_error(ctx_.where.raised(), "undefined identifier", n.name);
        return std::move(*v);
      }
      case Node::Kind::kCall:
        return call(n);
      case Node::Kind::kUnary:
        return unary(n.ops[0], n.spellings[0], eval(n.kids[0]));
      case Node::Kind::kChain:
        return chain(n);
    }
    return Nil{};
  }

 private:
  // The default argument is evaluated where mismatch is called, so the report carries that line
  // and not one inside this helper.
  Value mismatch(const std::string& model, Operands ops,
                 std::source_location at = std::source_location::current()) {
    return ctx_.errors.expr_error(ctx_.where.raised(at), "type mismatch", model, ops);
  }

  Value call(const Node& n) {
    std::vector<Value> args;
    args.reserve(n.kids.size());
    // Arguments are evaluated from left to right before the function is looked up, so a failing
    // argument is reported ahead of a missing function.
    for (const Node& k : n.kids) args.push_back(eval(k));
    // CHR is handled here and not through the table, which is why find_calls leaves it out.
    if (n.name == "CHR") {
      const double* code = args.size() == 1 ? as_number(args[0]) : nullptr;
      if (!code) {
        Operands ops;
        for (size_t i = 0; i < args.size() && i < 3; ++i) ops.push_back(args[i]);
        return mismatch("CHR(_1)", ops);
      }
      // The remainder keeps the sign of the code, so negative results are moved up: CHR(321) gives
      // byte 65 and CHR(-1) gives byte 255.
      long long c = to_count(*code) % 256;
      if (c < 0) c += 256;
      return std::string(1, static_cast<char>(static_cast<unsigned char>(c)));
    }
    const ExprFunction* fn = ctx_.functions.find(n.name);
    if (!fn) ctx_.errors.undef_error(ctx_.where.raised(), "missing EXTERNAL", n.name);
    return (*fn)(args, ctx_);
  }

  Value unary(Op op, const std::string& spelling, Value v) {
    if (op == Op::kNot) {
      if (const bool* b = std::get_if<bool>(&v)) return !*b;
      // A spelling with dots gets a blank before its operand in the model, one like "!" does not.
      return mismatch(spelling[0] == '.' ? spelling + " _1" : spelling + "_1", {v});
    }
    if (const double* d = as_number(v)) return op == Op::kNeg ? -*d : *d;
    return mismatch(spelling + "_1", {v});
  }

  // Folds the operands from left to right; ops[i] stands between kids[i] and kids[i + 1]. For 10 -
  // 4 - 3, acc goes from 10 to 6 to 3.
  Value chain(const Node& n) {
    Value acc = eval(n.kids[0]);
    for (size_t i = 0; i < n.ops.size(); ++i) {
      Op op = n.ops[i];
      if (op == Op::kAnd || op == Op::kOr) {
        const bool* b = std::get_if<bool>(&acc);
        // Short-circuit: the right side is not evaluated once the result is known.
        if (b && (op == Op::kAnd ? !*b : *b)) continue;
        // When the left side is not logical, the right side is evaluated all the same, so that the
        // report can show both operands.
        Value rhs = eval(n.kids[i + 1]);
        if (b && std::holds_alternative<bool>(rhs)) {
          // The left side did not decide the result here, being true for AND or false for OR, so
          // the right side is the result.
          acc = std::move(rhs);
        } else {
          acc = mismatch(binary_model(n.spellings[i]), {acc, rhs});
        }
        continue;
      }
      acc = binary(op, n.spellings[i], std::move(acc), eval(n.kids[i + 1]));
    }
    return acc;
  }

  // Each case returns when the operand types suit it; other combinations leave the switch and end
  // in the mismatch report below.
  Value binary(Op op, const std::string& spelling, Value a, Value b) {
    std::string* ta = std::get_if<std::string>(&a);
    const std::string* tb = as_text(b);
    const double* na = as_number(a);
    const double* nb = as_number(b);
    switch (op) {
      case Op::kAdd:
      case Op::kSub:
        if (ta && tb) {
          // Checked before joining, in bytes: 65535 still passes and 65536 is reported.
          if (ta->size() + tb->size() > kMaxText) {
            return ctx_.errors.expr_error(ctx_.where.raised(), "expression error",
                                          binary_model(spelling), {a, b});
          }
          if (op == Op::kAdd) {
            *ta += *tb;
          } else {
            // The trailing blanks of the left text move to the end of the result.
            size_t kept = trim_right(*ta).size();
            // "AB  " - "CD" keeps 2 characters, notes 2 blanks and gives "ABCD  ", so the total
            // length is the same as with +.
            size_t blanks = ta->size() - kept;
            ta->resize(kept);
            *ta += *tb;
            ta->append(blanks, ' ');
          }
          return std::move(*ta);
        }
        if (na && nb) return op == Op::kAdd ? *na + *nb : *na - *nb;
        break;
      case Op::kMul:
        if (na && nb) return *na * *nb;
        break;
      case Op::kDiv:
      case Op::kMod:
        if (na && nb) {
          if (*nb == 0) {
            // QuietErrors recognises this case by the beginning of the description and by the "%"
            // in the model, so these texts must change together with it.
            return ctx_.errors.expr_error(ctx_.where.raised(), "zero divide",
                                          op == Op::kDiv ? "_1 / _2" : "_1 % _2", {a, b});
          }
          // fmod takes the sign of the left operand: -7 % 3 gives -1.
          return op == Op::kDiv ? *na / *nb : std::fmod(*na, *nb);
        }
        break;
      case Op::kContains:
        // Asks whether the left text occurs in the right one; an empty left text counts as not
        // contained.
        if (ta && tb) return !ta->empty() && tb->find(*ta) != std::string::npos;
        break;
      case Op::kEq:
      case Op::kExactEq:
      case Op::kNe:
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe: {
        std::optional<int> c = compare(op, a, b);
        // Leaves the outer switch for the mismatch report.
        if (!c) break;
        switch (op) {
          case Op::kEq:
          case Op::kExactEq:
            return *c == 0;
          case Op::kNe:
            return *c != 0;
          case Op::kLt:
            return *c < 0;
          case Op::kGt:
            return *c > 0;
          case Op::kLe:
            return *c <= 0;
          default:
            return *c >= 0;
        }
      }
      default:
        break;
    }
    return mismatch(binary_model(spelling), {a, b});
  }

  // -1, 0, 1; 2 for numbers that are unordered (NaN); nullopt when the types do not compare.
  static std::optional<int> compare(Op op, const Value& a, const Value& b) {
    bool equality = op == Op::kEq || op == Op::kExactEq || op == Op::kNe;
    if (std::holds_alternative<Nil>(a) || std::holds_alternative<Nil>(b)) {
      if (!equality) return std::nullopt;
      // Nil equals just another Nil. Against any other type it is unequal without a report,
      // whereas ordering with Nil is a type mismatch.
      return a.index() == b.index() ? 0 : 1;
    }
    // From here on both sides hold the same type, so the std::get calls below cannot throw.
    if (a.index() != b.index()) return std::nullopt;
    if (const std::string* ta = as_text(a)) {
      const std::string& tb = std::get<std::string>(b);
      // Here the whole text counts: "ABC" == "AB" is false although "ABC" = "AB" is true.
      if (op == Op::kExactEq) return *ta == tb ? 0 : 1;
      return compare_text(*ta, tb);
    }
    if (const double* na = as_number(a)) {
      double nb = std::get<double>(b);
      if (*na < nb) return -1;
      if (*na > nb) return 1;
      return *na == nb ? 0 : 2;
    }
    if (const bool* la = std::get_if<bool>(&a)) {
      bool lb = std::get<bool>(b);
      // False sorts before true.
      return *la == lb ? 0 : (*la ? 1 : -1);
    }
    const Date& da = std::get<Date>(a);
    const Date& db = std::get<Date>(b);
    return da == db ? 0 : (da < db ? -1 : 1);
  }

  ExprContext& ctx_;
};

// ---- the type test

struct Undefined {};
// Kept apart from Undefined so that expr_type can answer "UE" for a failure and "U" for an unknown
// name.
struct Failed {};

// Turns every report into an exception that the type test catches; nothing reaches the user.
class CaptureErrors : public ErrorHandler {
 public:
  // Since this throws, the evaluator gets no substitute value and the evaluation ends at the first
  // error.
  Value expr_error(const ErrorWhere&, const std::string&, const std::string&,
                   const Operands&) override {
    throw Failed{};
  }
  void undef_error(const ErrorWhere&, const std::string&, const std::string&) override {
    throw Undefined{};
  }
  void misc_error(const ErrorWhere&, const std::string&) override { throw Failed{}; }
  bool open_error(const ErrorWhere&, const std::string&, const std::string&, bool) override {
    throw Failed{};
  }
  void db_error(const ErrorWhere&, const std::string&) override { throw Failed{}; }
  bool print_error(const ErrorWhere&) override { throw Failed{}; }
};

// Reports nothing either: a zero divide gives the reporter's substitute, any other failure
// ends the evaluation.
class QuietErrors : public CaptureErrors {
 public:
  Value expr_error(const ErrorWhere&, const std::string& description, const std::string& model,
                   const Operands& operands) override {
    // rfind with position 0 tests whether the description begins with these words.
    if (description.rfind("zero divide", 0) != 0) throw Failed{};
    // A remainder by zero gives the left operand, a quotient by zero gives 0: 7 % 0 is 7 and 7 / 0
    // is 0.
    if (model.find('%') != std::string::npos && !operands.empty() && operands[0])
      return *operands[0];
    return 0.0;
  }
};

struct Calls {
  bool table = false;    // calls a function of the table
  bool missing = false;  // calls a function that does not exist
};

// Looks at the tree without evaluating it, so it also finds calls on a right side that
// short-circuiting would skip.
void find_calls(const Node& n, const FunctionTable& fns, Calls* calls) {
  if (n.kind == Node::Kind::kCall && n.name != "CHR") {
    (fns.find(n.name) ? calls->table : calls->missing) = true;
  }
  for (const Node& k : n.kids) find_calls(k, fns, calls);
}

// ---- library functions

Value arg_mismatch(ExprContext& ctx, const char* name, const std::vector<Value>& args,
                   std::source_location at = std::source_location::current()) {
  // The model and the operands stop at three: four arguments to LEN give "LEN(_1, _2, _3, ...)".
  std::string model = std::string(name) + "(";
  Operands ops;
  for (size_t i = 0; i < args.size() && i < 3; ++i) {
    if (i) model += ", ";
    model += "_" + std::to_string(i + 1);
    ops.push_back(args[i]);
  }
  if (args.size() > 3) model += ", ...";
  model += ")";
  return ctx.errors.expr_error(ctx.where.raised(at), "type mismatch", model, ops);
}

Value too_long(ExprContext& ctx, const char* model, const std::vector<Value>& args,
               std::source_location at = std::source_location::current()) {
  Operands ops(args.begin(), args.begin() + std::min<size_t>(args.size(), 3));
  return ctx.errors.expr_error(ctx.where.raised(at), "expression error", model, ops);
}

// Null covers both a missing argument and one of another type; given() tells the two apart for
// optional arguments.
const std::string* text_arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? as_text(a[i]) : nullptr;
}
const double* number_arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? as_number(a[i]) : nullptr;
}
// An explicit Nil counts as left out.
bool given(const std::vector<Value>& a, size_t i) {
  return i < a.size() && !std::holds_alternative<Nil>(a[i]);
}

LocalTime clock_now(ExprContext& ctx) {
  // Uses the clock of the context's Env when one is set, so an injected fixed clock also governs
  // DATE and TIME.
  return (ctx.env ? *ctx.env : Env::posix()).now();
}

// The conversion is a template parameter, so a single type check serves all these functions.
// Arguments after the first are ignored.
template <std::string (*F)(const std::string&)>
Value text_function(const char* name, const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  if (!s) return arg_mismatch(c, name, a);
  return F(*s);
}

std::string trim_both(const std::string& s) {
  return trim_left(trim_right(s));
}
std::string to_upper(const std::string& s) {
  std::string r = s;
  for (char& ch : r) {
    // Changes ASCII letters alone, so the bytes of multi-byte characters stay intact and the
    // locale has no effect.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return r;
}
std::string to_lower(const std::string& s) {
  std::string r = s;
  for (char& ch : r) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return r;
}

Value fn_substr(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  const double* start = number_arg(a, 1);
  const double* count = number_arg(a, 2);
  if (!s || !start || (given(a, 2) && !count)) return arg_mismatch(c, "SUBSTR", a);
  long long len = char_length(*s);
  // Positions count from 1, and negative ones from the end. SUBSTR("ABCDE", 2, 3) starts at index
  // 1 and gives "BCD"; SUBSTR("ABCDE", -2) starts at 3 and gives "DE". Position 0 acts like 1, and
  // one before the beginning is moved to the beginning.
  long long from = to_count(*start);
  if (from < 0)
    from = std::max(0LL, len + from);
  else if (from > 0)
    from -= 1;
  // Without a count the full length is asked for, and char_range clips it to the rest of the text.
  return char_range(*s, from, count ? to_count(*count) : len);
}

Value fn_left(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  const double* n = number_arg(a, 1);
  if (!s || !n) return arg_mismatch(c, "LEFT", a);
  return char_range(*s, 0, to_count(*n));
}

Value fn_right(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  const double* n = number_arg(a, 1);
  if (!s || !n) return arg_mismatch(c, "RIGHT", a);
  long long len = char_length(*s);
  // Limiting k to the length keeps the start from going negative: RIGHT("ABCDE", 2) starts at 3,
  // RIGHT("ABCDE", 9) at 0.
  long long k = std::min(len, to_count(*n));
  if (k <= 0) return std::string();
  return char_range(*s, len - k, k);
}

Value fn_space(const std::vector<Value>& a, ExprContext& c) {
  const double* n = number_arg(a, 0);
  if (!n) return arg_mismatch(c, "SPACE", a);
  long long k = to_count(*n);
  // Tested before the text is built, so a huge count allocates nothing; zero and negative counts
  // give an empty text.
  if (k > static_cast<long long>(kMaxText)) return too_long(c, "SPACE(_1)", a);
  return std::string(k > 0 ? k : 0, ' ');
}

Value fn_replicate(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  const double* n = number_arg(a, 1);
  if (!s || !n) return arg_mismatch(c, "REPLICATE", a);
  long long k = to_count(*n);
  // The test for an empty text must come first, since the limit below divides by its size.
  if (k <= 0 || s->empty()) return std::string();
  // Dividing the limit avoids a product that could overflow: a text of 10 bytes may be repeated
  // 6553 times.
  if (k > static_cast<long long>(kMaxText / s->size())) return too_long(c, "REPLICATE(_1, _2)", a);
  std::string r;
  r.reserve(s->size() * k);
  for (long long i = 0; i < k; ++i) r += *s;
  return r;
}

Value fn_str(const std::vector<Value>& a, ExprContext& c) {
  const double* n = number_arg(a, 0);
  const double* width = number_arg(a, 1);
  const double* decimals = number_arg(a, 2);
  if (!n || (given(a, 1) && !width) || (given(a, 2) && !decimals)) return arg_mismatch(c, "STR", a);
  // Without a width the decimals argument has no effect either.
  if (!width) return number_to_text(*n);
  // A width of at least 1 keeps the conversion to size_t in format_number valid.
  int w = static_cast<int>(std::clamp(to_count(*width), 1LL, 255LL));
  int d = decimals ? static_cast<int>(std::clamp(to_count(*decimals), 0LL, 15LL)) : 0;
  // Leaves room for a digit and the point: STR(1.5, 5, 10) is cut to 3 decimals and gives "1.500".
  if (d > 0 && d > w - 2) d = std::max(0, w - 2);
  return format_number(*n, w, d);
}

Value fn_val(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  if (!s) return arg_mismatch(c, "VAL", a);
  // Reads the number at the start of the text and ignores what follows: " -12.5kg" gives -12.5.
  // Exponents are not taken, so "1e3" gives 1.
  size_t i = s->find_first_not_of(' ');
  if (i == std::string::npos) return 0.0;
  bool negative = false;
  // The sign is stepped over here because from_chars accepts no "+".
  if ((*s)[i] == '-' || (*s)[i] == '+') negative = (*s)[i++] == '-';
  size_t j = i;
  while (j < s->size() && std::isdigit(static_cast<unsigned char>((*s)[j]))) ++j;
  if (j < s->size() && (*s)[j] == '.') {
    ++j;
    while (j < s->size() && std::isdigit(static_cast<unsigned char>((*s)[j]))) ++j;
  }
  double v = 0;
  // Without a digit, as in "-" or ".", the value stays 0.
  if (j > i && !(j == i + 1 && (*s)[i] == '.')) {
    auto r = std::from_chars(s->data() + i, s->data() + j, v);
    // A number outside the range of a double also counts as 0.
    if (r.ec != std::errc()) v = 0;
  }
  return negative ? -v : v;
}

Value fn_len(const std::vector<Value>& a, ExprContext& c) {
  const std::string* s = text_arg(a, 0);
  if (!s) return arg_mismatch(c, "LEN", a);
  return static_cast<double>(char_length(*s));
}

Value fn_empty(const std::vector<Value>& a, ExprContext&) {
  // Called without an argument, the answer is true.
  return a.empty() || is_empty(a[0]);
}

std::string two_digits(int n) {
  // The second remainder brings negative values into 0 to 99, so both characters are digits: 2026
  // gives "26" and -1 gives "99".
  n = ((n % 100) + 100) % 100;
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

Value fn_dtoc(const std::vector<Value>& a, ExprContext& c) {
  const Date* d = a.empty() ? nullptr : std::get_if<Date>(&a[0]);
  if (!d) return arg_mismatch(c, "DTOC", a);
  // Year 0 marks the empty date, as in is_empty.
  if (d->year == 0) return std::string("  /  /  ");
  std::string dd = two_digits(d->day), mm = two_digits(d->month);
  // 5 March 2026 appears as "05/03/26" with british_dates and as "03/05/26" without.
  return (c.british_dates ? dd + "/" + mm : mm + "/" + dd) + "/" + two_digits(d->year);
}

Value fn_date(const std::vector<Value>&, ExprContext& c) {
  LocalTime t = clock_now(c);
  return Date{t.year, t.month, t.day};
}

Value fn_time(const std::vector<Value>&, ExprContext& c) {
  LocalTime t = clock_now(c);
  // Drops the hundredths and keeps the result within one day: 47109.98 becomes 47109 and gives
  // "13:05:09".
  long long s = std::clamp(to_count(t.seconds), 0LL, 86399LL);
  return two_digits(static_cast<int>(s / 3600)) + ":" + two_digits(static_cast<int>(s / 60 % 60)) +
         ":" + two_digits(static_cast<int>(s % 60));
}

}  // namespace

std::optional<Value> ChainedScope::lookup(const std::string& n) const {
  // A name in the first scope hides the same name in the next one. Either pointer may be null.
  if (first_) {
    if (std::optional<Value> v = first_->lookup(n)) return v;
  }
  return next_ ? next_->lookup(n) : std::nullopt;
}

std::optional<Value> MapScope::lookup(const std::string& n) const {
  auto it = vars.find(n);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// Names are entered in upper case and find() does not convert its argument. A "CHR" entry would
// have no effect, because Evaluator::call handles that name before it consults the table.
FunctionTable::FunctionTable() {
  add("ALLTRIM", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<trim_both>("ALLTRIM", a, c);
  });
  add("TRIM", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<trim_right>("TRIM", a, c);
  });
  add("RTRIM", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<trim_right>("RTRIM", a, c);
  });
  add("LTRIM", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<trim_left>("LTRIM", a, c);
  });
  add("UPPER", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<to_upper>("UPPER", a, c);
  });
  add("LOWER", [](const std::vector<Value>& a, ExprContext& c) {
    return text_function<to_lower>("LOWER", a, c);
  });
  add("LEN", fn_len);
  add("EMPTY", fn_empty);
  add("SUBSTR", fn_substr);
  add("LEFT", fn_left);
  add("RIGHT", fn_right);
  add("SPACE", fn_space);
  add("REPLICATE", fn_replicate);
  add("STR", fn_str);
  add("VAL", fn_val);
  add("TIME", fn_time);
  add("DTOC", fn_dtoc);
  add("DATE", fn_date);
}

void FunctionTable::add(const std::string& upper_name, ExprFunction fn) {
  // Adding a name again replaces the earlier function.
  fns_[upper_name] = std::move(fn);
}

const ExprFunction* FunctionTable::find(const std::string& upper_name) const {
  auto it = fns_.find(upper_name);
  return it == fns_.end() ? nullptr : &it->second;
}

std::string expr_type(const std::string& text, ExprContext& ctx) {
  std::optional<Node> tree;
  try {
    tree = expr::parse(text);
  } catch (const expr::ParseError&) {
    return "UE";
  }
  Calls calls;
  find_calls(*tree, ctx.functions, &calls);
  // A missing function takes precedence over a known one. An expression that calls a table
  // function is answered with "UI" and not evaluated, so the type test runs no such function.
  if (calls.missing) return "U";
  if (calls.table) return "UI";
  CaptureErrors capture;
  // Names, functions and settings are those of the caller; just the error handler is replaced.
  ExprContext quiet{ctx.names, ctx.functions, capture, ctx.where, ctx.british_dates, ctx.env};
  try {
    return type_letter(Evaluator(quiet).eval(*tree));
  } catch (const Undefined&) {
    return "U";
  } catch (const Failed&) {
    return "UE";
  }
}

Value expr_eval(const std::string& text, ExprContext& ctx) {
  std::optional<Node> tree;
  try {
    tree = expr::parse(text);
  } catch (const expr::ParseError&) {
    tree.reset();
  }
  // The report is made after the catch block has ended. misc_error must not return, because the
  // next line uses the tree.
  if (!tree) ctx.errors.misc_error(ctx.where.raised(), "expression error");
  return Evaluator(ctx).eval(*tree);
}

std::optional<Value> expr_try_eval(const std::string& text, ExprContext& ctx) {
  QuietErrors quiet_errors;
  ExprContext quiet{ctx.names, ctx.functions, quiet_errors, ctx.where, ctx.british_dates, ctx.env};
  try {
    // Unlike expr_type, this does run the functions of the table, so their effects happen even
    // when the result is then empty.
    return expr_eval(text, quiet);
  } catch (const Undefined&) {
    return std::nullopt;
  } catch (const Failed&) {
    return std::nullopt;
  }
}

bool is_empty(const Value& v) {
  struct Empty {
    bool operator()(const Nil&) const { return true; }
    bool operator()(const std::string& s) const {
      // Tabs and line ends count as empty here, whereas the trim functions remove blanks alone.
      return s.find_first_not_of(" \t\r\n") == std::string::npos;
    }
    bool operator()(double d) const { return d == 0; }
    bool operator()(bool b) const { return !b; }
    bool operator()(const Date& d) const { return d.year == 0; }
  };
  return std::visit(Empty{}, v);
}

std::string number_to_text(double n) {
  if (!std::isfinite(n)) return std::string(10, '*');
  // Whole numbers are set in 10 columns, others with 2 decimals in 13. Longer numbers are not cut
  // but make the text wider.
  if (n == std::trunc(n)) return pad_left(fixed(n, 0), 10);
  return pad_left(fixed(n, 2), 13);
}

}  // namespace tavimo
