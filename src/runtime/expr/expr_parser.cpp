/*
 * Turns an expression text into a Node tree in two passes. tokenize splits the whole text into
 * tokens closed by a kEnd mark, then Parser walks them by recursive descent, one method per
 * precedence level: .OR. binds loosest, then .AND., .NOT., relations, + and -, * / and %, and
 * unary signs tightest. The binary levels share chain, which gathers a run of operators of equal
 * precedence into one flat node. A syntax error in either pass is thrown as a ParseError that
 * carries no position. Recursion is limited through NestingGuard, whose per-thread counter lives
 * here.
 */
#include "runtime/expr/expr_parser.hh"

#include <cctype>
#include <charconv>
#include <cstring>

namespace tavimo::expr {

namespace {

// Number of NestingGuards alive on this thread. Being thread_local, it needs no locking.
thread_local int nesting = 0;

enum class Tok {
  kEnd,
  kNumber,
  kText,
  kTrue,
  kFalse,
  kName,
  kLParen,
  kRParen,
  kComma,
  kOp,  // binary or unary operator, spelled in `text`
};

// `text` holds the contents of a text without its quotes, a name in upper case or an operator's
// spelling; `number` is set for kNumber alone.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  double number = 0;
};

// Takes unsigned char because std::isalpha is undefined for negative values, which a plain char
// above 127 can have.
bool is_name_start(unsigned char c) {
  return std::isalpha(c) || c == '_';
}
bool is_name_char(unsigned char c) {
  return std::isalnum(c) || c == '_';
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Dotted words: .T. .F. .Y. .N. .AND. .OR. .NOT. (any case). Returns the length matched.
size_t dotted_word(const std::string& s, size_t i, std::string* word) {
  size_t j = i + 1;
  while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
  // At least one letter and a closing dot are required: ".AND." gives 5, while ".AND" and ".."
  // give 0.
  if (j == i + 1 || j >= s.size() || s[j] != '.') return 0;
  *word = upper(s.substr(i + 1, j - i - 1));
  if (*word == "T" || *word == "F" || *word == "Y" || *word == "N" || *word == "AND" ||
      *word == "OR" || *word == "NOT")
    return j + 1 - i;
  return 0;
}

// Throws ParseError at the first character that starts no token, or at a text left unclosed.
std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    if (c == '"' || c == '\'' || c == '[') {
      // A bracket opens a text just as quotes do, so A[1] becomes a name followed by a text, which
      // the parser rejects. There are no escapes: the first closing character ends the text.
      char close = c == '[' ? ']' : static_cast<char>(c);
      size_t end = s.find(close, i + 1);
      if (end == std::string::npos) throw ParseError{};
      t.kind = Tok::kText;
      t.text = s.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      // The dot joins the number only when a digit follows, so that "1.AND.2" splits into 1, .AND.
      // and 2. A number such as ".5" skips the first digit loop and starts here.
      if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      t.kind = Tok::kNumber;
      auto r = std::from_chars(s.data() + i, s.data() + j, t.number);
      // Too many digits: out of range of a double; there is no sensible value.
      if (r.ec != std::errc()) throw ParseError{};
      i = j;
    } else if (c == '.') {
      std::string word;
      size_t n = dotted_word(s, i, &word);
      if (n == 0) throw ParseError{};
      if (word == "T" || word == "Y") {
        t.kind = Tok::kTrue;
      } else if (word == "F" || word == "N") {
        t.kind = Tok::kFalse;
      } else {
        t.kind = Tok::kOp;
        t.text = "." + word + ".";
      }
      i += n;
    } else if (is_name_start(c)) {
      size_t j = i;
      while (j < s.size() && is_name_char(static_cast<unsigned char>(s[j]))) ++j;
      t.kind = Tok::kName;
      t.text = upper(s.substr(i, j - i));
      i = j;
    } else if (c == '(') {
      t.kind = Tok::kLParen;
      ++i;
    } else if (c == ')') {
      t.kind = Tok::kRParen;
      ++i;
    } else if (c == ',') {
      t.kind = Tok::kComma;
      ++i;
    } else {
      // The first match wins, so the two-character operators must stay ahead of their
      // one-character prefixes; otherwise "<=" would be read as "<" and "=".
      static const char* const kOps[] = {"==", "<>", "!=", "<=", ">=", "+", "-", "*",
                                         "/",  "%",  "=",  "#",  "<",  ">", "$", "!"};
      const char* found = nullptr;
      for (const char* op : kOps) {
        if (s.compare(i, std::strlen(op), op) == 0) {
          found = op;
          break;
        }
      }
      if (!found) throw ParseError{};
      t.kind = Tok::kOp;
      t.text = found;
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  // The kEnd mark lets peek() index without a bounds check: the parser never steps past it, since
  // no rule consumes a kEnd.
  out.push_back(Token{});
  return out;
}

class Parser {
 public:
  // base_ records the depth already in use on this thread, so that an inner parse gets its own
  // kMaxParseNesting allowance within the shared total.
  explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)), base_(NestingGuard::level()) {}

  Node parse_all() {
    Node n = parse_or();
    // Leftover tokens mean that the text is not one expression, as in "1 2".
    if (peek().kind != Tok::kEnd) throw ParseError{};
    return n;
  }

 private:
  const Token& peek() const { return toks_[pos_]; }
  bool is_op(const char* spelling) const {
    return peek().kind == Tok::kOp && peek().text == spelling;
  }
  // Call it right after constructing the guard, which has already been counted: the 100th level of
  // a parse passes and the 101st throws. The guard's destructor gives the unit back during
  // unwinding.
  void descend(NestingGuard& g) const {
    if (!g.ok() || NestingGuard::level() - base_ > kMaxParseNesting) throw ParseError{};
  }

  // A chain of one precedence level; `match` returns the operator of the next token, if any.
  template <typename Next, typename Match>
  Node chain(Next next, Match match) {
    // A lone operand is returned unwrapped, so a plain literal does not gain a node at each
    // precedence level. "1 - 2 - 3" becomes one node with kids 1, 2, 3 and two ops; the loop keeps
    // long sums from using up nesting.
    Node first = next();
    Op op;
    if (!match(&op)) return first;
    Node n;
    n.kind = Node::Kind::kChain;
    n.kids.push_back(std::move(first));
    while (match(&op)) {
      n.ops.push_back(op);
      // match only looks at the token, so the spelling must be copied before pos_ moves on.
      n.spellings.push_back(peek().text);
      ++pos_;
      n.kids.push_back(next());
    }
    return n;
  }

  Node parse_or() {
    return chain([this] { return parse_and(); },
                 [this](Op* op) {
                   *op = Op::kOr;
                   return is_op(".OR.");
                 });
  }
  Node parse_and() {
    return chain([this] { return parse_not(); },
                 [this](Op* op) {
                   *op = Op::kAnd;
                   return is_op(".AND.");
                 });
  }
  // Sits above the relations, so ".NOT. A = B" negates the whole comparison. It recurses into
  // itself to accept repeated negations, each costing one nesting unit.
  Node parse_not() {
    if (is_op(".NOT.") || is_op("!")) {
      NestingGuard g;
      descend(g);
      Node n;
      n.kind = Node::Kind::kUnary;
      n.ops.push_back(Op::kNot);
      n.spellings.push_back(peek().text);
      ++pos_;
      n.kids.push_back(parse_not());
      return n;
    }
    return parse_relation();
  }
  Node parse_relation() {
    return chain([this] { return parse_additive(); },
                 [this](Op* op) {
                   if (peek().kind != Tok::kOp) return false;
                   const std::string& t = peek().text;
                   if (t == "=")
                     *op = Op::kEq;
                   else if (t == "==")
                     *op = Op::kExactEq;
                   else if (t == "<>" || t == "#" || t == "!=")
                     *op = Op::kNe;
                   else if (t == "<")
                     *op = Op::kLt;
                   else if (t == ">")
                     *op = Op::kGt;
                   else if (t == "<=")
                     *op = Op::kLe;
                   else if (t == ">=")
                     *op = Op::kGe;
                   else if (t == "$")
                     *op = Op::kContains;
                   else
                     return false;
                   return true;
                 });
  }
  Node parse_additive() {
    return chain([this] { return parse_multiplicative(); },
                 [this](Op* op) {
                   if (is_op("+"))
                     *op = Op::kAdd;
                   else if (is_op("-"))
                     *op = Op::kSub;
                   else
                     return false;
                   return true;
                 });
  }
  Node parse_multiplicative() {
    return chain([this] { return parse_unary(); },
                 [this](Op* op) {
                   if (is_op("*"))
                     *op = Op::kMul;
                   else if (is_op("/"))
                     *op = Op::kDiv;
                   else if (is_op("%"))
                     *op = Op::kMod;
                   else
                     return false;
                   return true;
                 });
  }
  // A sign binds tighter than the binary operators: "-2 * 3" multiplies (-2) by 3. Number tokens
  // never carry a sign, so a negative number is a kUnary node over a literal.
  Node parse_unary() {
    if (is_op("-") || is_op("+")) {
      NestingGuard g;
      descend(g);
      Node n;
      n.kind = Node::Kind::kUnary;
      n.ops.push_back(is_op("-") ? Op::kNeg : Op::kPlus);
      n.spellings.push_back(peek().text);
      ++pos_;
      n.kids.push_back(parse_unary());
      return n;
    }
    return parse_primary();
  }
  Node parse_primary() {
    // A copy, since peek() refers into toks_ and the text is moved out below. Literals keep the
    // Node's default kind, kLiteral.
    Token t = peek();
    Node n;
    switch (t.kind) {
      case Tok::kNumber:
        ++pos_;
        n.value = t.number;
        return n;
      case Tok::kText:
        ++pos_;
        n.value = std::move(t.text);
        return n;
      case Tok::kTrue:
      case Tok::kFalse:
        ++pos_;
        n.value = t.kind == Tok::kTrue;
        return n;
      case Tok::kName:
        ++pos_;
        n.name = std::move(t.text);
        if (peek().kind != Tok::kLParen) {
          n.kind = Node::Kind::kName;
          return n;
        } else {
          // The guard lives until the call's closing parenthesis, so nested calls count towards
          // the limit while sibling arguments do not add up.
          NestingGuard g;
          descend(g);
          ++pos_;
          n.kind = Node::Kind::kCall;
          // An empty argument list is accepted, as in "TIME()"; after a comma an argument is
          // required, so "F(1,)" throws.
          if (peek().kind != Tok::kRParen) {
            n.kids.push_back(parse_or());
            while (peek().kind == Tok::kComma) {
              ++pos_;
              n.kids.push_back(parse_or());
            }
          }
          if (peek().kind != Tok::kRParen) throw ParseError{};
          ++pos_;
          return n;
        }
      case Tok::kLParen: {
        NestingGuard g;
        descend(g);
        ++pos_;
        // Parentheses leave no node of their own; grouping survives in the tree's shape. In "1 -
        // (2 - 3)" the inner chain is the second kid of the outer one.
        n = parse_or();
        if (peek().kind != Tok::kRParen) throw ParseError{};
        ++pos_;
        return n;
      }
      default:
        throw ParseError{};
    }
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int base_;
};

}  // namespace

NestingGuard::NestingGuard() {
  ++nesting;
}
NestingGuard::~NestingGuard() {
  --nesting;
}
// The count includes this guard, hence <=: the 500th guard on the thread is still ok, the 501st is
// not. A guard that is not ok still holds its unit until destroyed.
bool NestingGuard::ok() const {
  return nesting <= kMaxTotalNesting;
}
int NestingGuard::level() {
  return nesting;
}

// Tokenizing finishes before parsing starts. An empty or blank text yields just the kEnd mark,
// which parse_primary rejects with ParseError.
Node parse(const std::string& text) {
  return Parser(tokenize(text)).parse_all();
}

}  // namespace tavimo::expr
