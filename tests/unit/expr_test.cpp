/*
 * Tests the expression facility through its two entries: expr_type, which classifies a text
 * without calling table functions or reporting, and expr_eval, which computes a value and hands
 * failures to the context's ErrorHandler. The fixture joins a name scope, a function table, a
 * recording reporter and a fixed clock into one ExprContext. Failures that the recording reporter
 * treats as final reach the tests as an Ended exception, while zero divide carries on with a
 * substitute. Later tests feed oversized, deeply nested and self-referring input.
 */
#include "runtime/expr/expr.hh"

#include <gtest/gtest.h>

#include <random>

#include "expr_test_support.hh"
#include "session/expansion.hh"

namespace tavimo {
namespace {

using testing_support::Ended;
using testing_support::RecordingErrors;

class ExprTest : public ::testing::Test {
 protected:
  ExprTest() {
    testing_support::fill_session_names(names);
    add_expansion_function(functions);
    // Counts its calls so that TypeCodes can show that expr_type does not run table functions.
    functions.add("COUNTME", [this](const std::vector<Value>&, ExprContext&) -> Value {
      ++calls;
      return std::string("x");
    });
  }

  Value eval(const std::string& text) { return expr_eval(text, ctx); }
  std::string type(const std::string& text) { return expr_type(text, ctx); }

  MapScope names;
  FunctionTable functions;
  RecordingErrors errors;
  testing_support::ClockEnv clock;
  ExprContext ctx{names, functions, errors, {"TESTPROC", 12}, false, &clock};
  int calls = 0;
};

struct TypeCase {
  const char* text;
  const char* type;
};

TEST_F(ExprTest, TypeCodes) {
  // C, N, L and D come from values that could be worked out. U stands for Nil or an unknown name
  // or function, and UI for a call to a known table function, which is not made. An unknown
  // function outweighs a known one: alltrim(user) + nosuch() is U. CHR is evaluated even here, so
  // chr(15) is C and chr('x') is UE. UE covers syntax errors and failed operations, including 7 /
  // 0, for which expr_eval would go on with a substitute.
  const TypeCase cases[] = {
      {"'abc'", "C"},
      {"[abc]", "C"},
      {"esc", "C"},
      {"EsC", "C"},
      {"1 + 2", "N"},
      {"num", "N"},
      {".t.", "L"},
      {"num > 3", "L"},
      {"day", "D"},
      {"nothing", "U"},
      {"foo", "U"},
      {"[a] + foo", "U"},
      {"nosuch()", "U"},
      {"nosuch(esc)", "U"},
      {"alltrim(user) + nosuch()", "U"},
      {"alltrim(user)", "UI"},
      {"alltrim(foo)", "UI"},  // not evaluated, so the unknown name goes unnoticed
      {"date()", "UI"},
      {"countme()", "UI"},
      {"chr(15)", "C"},
      {"chr(15) + esc", "C"},
      {"chr('x')", "UE"},
      {"esc + 1", "UE"},
      {"7 / 0", "UE"},
      {".not. 1", "UE"},
      {"(1", "UE"},
      {"1 +", "UE"},
      {"'abc", "UE"},
      {"1 2", "UE"},
      {"a :=1", "UE"},
      {"&esc", "UE"},
      {"", "UE"},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(type(c.text), c.type) << c.text;
  // The type test neither calls table functions nor reports anything.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(errors.reports.empty());
}

struct ValueCase {
  const char* text;
  Value value;
};

// Text comparison with = looks only as far as the right operand reaches: 'abc' = 'ab' is true,
// 'ab' = 'abc' is false, and an empty right side matches. The operators <>, > and >= follow the
// same rule, so 'abc' > 'ab' is false; == compares whole texts. Minus moves the left operand's
// trailing blanks to the end of the joined text.
TEST_F(ExprTest, OperatorsAndFunctions) {
  // CHR takes its number modulo 256, so chr(321) is chr(65). The remainder keeps the sign of the
  // dividend. LEN counts UTF-8 characters, so five bytes can give 3, but bytes that form no valid
  // sequence count one each: chr(200) + chr(201) gives 2. SUBSTR positions start at 1, 0 acts as
  // 1, and -2 means the second character from the end. STR uses ten places, plus three for the
  // point and two decimals when the number has a fraction; a number too wide for a given width
  // becomes stars.
  const ValueCase cases[] = {
      // texts
      {"'ab' + \"cd\" + [ef]", std::string("abcdef")},
      {"'ab  ' - 'cd'", std::string("abcd  ")},
      {"[it's] + ['\"']", std::string("it's'\"'")},
      {"esc + [E]", std::string("\x1b"
                                "E")},
      {"'abc' = 'ab'", true},
      {"'ab' = 'abc'", false},
      {"'abc' = ''", true},
      {"'' = 'a'", false},
      {"'abc' == 'ab'", false},
      {"'ab' == 'ab'", true},
      {"'ab ' == 'ab'", false},
      {"'abc' <> 'ab'", false},
      {"'abc' # 'x'", true},
      {"'abc' != 'abc'", false},
      {"'a' < 'b'", true},
      {"'ab' < 'abc'", true},
      {"'abc' > 'ab'", false},
      {"'abc' >= 'ab'", true},
      {"'b' $ 'abc'", true},
      {"'d' $ 'abc'", false},
      {"'' $ 'abc'", false},
      // numbers
      {"1 + 2 * 3", 7.0},
      {"(1 + 2) * 3", 9.0},
      {"10 / 4", 2.5},
      {"7 % 3", 1.0},
      {"-7 % 3", -1.0},
      {"-(2 - 5)", 3.0},
      {"--2", 2.0},
      {"+2", 2.0},
      {".5 + 1.25", 1.75},
      {"num * 2", 14.0},
      {"1 < 2", true},
      {"2 <= 2", true},
      {"3 >= 4", false},
      {"3 > 2", true},
      {"2 = 2", true},
      {"2 == 3", false},
      // logicals
      {".t. .and. .f.", false},
      {".f. .or. .t.", true},
      {".T. .AND. .Y.", true},
      {".n.", false},
      {".not. .t.", false},
      {"!.f.", true},
      {"!(1 = 2)", true},
      {".not.empty(user)", true},
      {".f. .and. foo", false},  // short-circuit: foo is never looked up
      {".t. .or. foo", true},
      {".f. = .f.", true},
      {"nothing == nothing", true},
      {"nothing = 1", false},
      {"day = day", true},
      // built-in
      {"chr(65)", std::string("A")},
      {"chr(321)", std::string("A")},
      {"chr(255)", std::string("\xff")},
      // library
      {"alltrim('  a b  ')", std::string("a b")},
      {"trim('ab  ')", std::string("ab")},
      {"rtrim(' ab ')", std::string(" ab")},
      {"ltrim('  ab ')", std::string("ab ")},
      {"upper('abc\xc3\xa9')", std::string("ABC\xc3\xa9")},
      {"lower('ABC')", std::string("abc")},
      {"len('abc')", 3.0},
      {"len('')", 0.0},
      {"len('\xc3\xa9t\xc3\xa9')", 3.0},
      {"len(chr(200) + chr(201))", 2.0},
      {"len(alltrim(user))<>1", true},
      {"empty('  ')", true},
      {"empty(' a')", false},
      {"empty(0)", true},
      {"empty(.f.)", true},
      {"empty(1)", false},
      {"empty(nothing)", true},
      {"substr('abcdef', 2, 3)", std::string("bcd")},
      {"substr('abcdef', 4)", std::string("def")},
      {"substr('abcdef', 0, 2)", std::string("ab")},
      {"substr('abcdef', -2)", std::string("ef")},
      {"substr('abc', 5)", std::string("")},
      {"substr('abc', 2, 0)", std::string("")},
      {"substr('h\xc3\xa9llo', 2, 2)", std::string("\xc3\xa9l")},
      {"left('abc', 2)", std::string("ab")},
      {"left('abc', 9)", std::string("abc")},
      {"left('abc', -1)", std::string("")},
      {"right('abc', 2)", std::string("bc")},
      {"right('abc', 9)", std::string("abc")},
      {"space(3)", std::string("   ")},
      {"space(-4)", std::string("")},
      {"replicate('ab', 3)", std::string("ababab")},
      {"replicate('ab', 0)", std::string("")},
      {"len(space(65535))", 65535.0},
      {"str(42)", std::string("        42")},
      {"str(-5)", std::string("        -5")},
      {"str(3.5)", std::string("         3.50")},
      {"str(42, 5)", std::string("   42")},
      {"str(3.14159, 6, 2)", std::string("  3.14")},
      {"str(123456, 3)", std::string("***")},
      {"val('  42abc')", 42.0},
      {"val('-3.5')", -3.5},
      {"val('x')", 0.0},
      {"val('')", 0.0},
      {"dtoc(day)", std::string("12/20/26")},
      {"date() = day", true},
      {"dtoc(date())", std::string("12/20/26")},
      {"time()", std::string("01:02:03")},
      {"expansion('[esc]E')", std::string("\x1b"
                                          "E")},
      {"expansion('[foo]')", std::string("")},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(eval(c.text), c.value) << c.text;
  EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ExprTest, BritishDates) {
  ctx.british_dates = true;
  EXPECT_EQ(eval("dtoc(day)"), Value(std::string("20/12/26")));
  // A default Date is the empty date; DTOC prints blanks in its place and keeps the width of
  // eight.
  names.vars["DAY"] = Date{};
  EXPECT_EQ(eval("dtoc(day)"), Value(std::string("  /  /  ")));
}

TEST_F(ExprTest, SettingsFieldValidation) {
  // Blank content is accepted by the left operand; other content must expand to something that is
  // not empty. [foo] expands to an empty text, so the result is false.
  const char* const validation = "empty(func02bk) .or. .not.empty(expansion(func02bk))";
  const std::pair<std::string, bool> cases[] = {
      {std::string(70, ' '), true},
      {"[esc]E" + std::string(64, ' '), true},
      {"HELLO", true},
      {"[foo]", false},
      {"A[B", false},
      {"[15]", false},
  };
  for (const auto& [value, valid] : cases) {
    // The field is read through its name, so brackets in the content are parsed by EXPANSION and
    // not by the outer expression.
    names.vars["FUNC02BK"] = value;
    EXPECT_EQ(eval(validation), Value(valid)) << value;
  }
  EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ExprTest, ZeroDivideUsesTheSubstitute) {
  // The reporter returns 0 for a division and the left operand for a remainder, and evaluation
  // goes on with it: 7 / 0 + 1 is 0 + 1.
  EXPECT_EQ(eval("7 / 0"), Value(0.0));
  EXPECT_EQ(eval("7 % 0"), Value(7.0));
  EXPECT_EQ(eval("7 / 0 + 1"), Value(1.0));
  ASSERT_EQ(errors.reports.size(), 3u);
  const auto& r = errors.reports[1];
  EXPECT_EQ(r.entry, "EXPR_ERROR");
  EXPECT_EQ(r.description, "zero divide");
  EXPECT_EQ(r.detail, "_1 % _2");
  ASSERT_EQ(r.operands.size(), 2u);
  EXPECT_EQ(r.operands[0], std::optional<Value>(7.0));
  EXPECT_EQ(r.operands[1], std::optional<Value>(0.0));
  EXPECT_EQ(errors.reports[0].detail, "_1 / _2");
}

// detail holds the operation with _1 and _2 in place of its operands, or the name in capitals when
// a name or function is unknown. operands is the number recorded, which for an unknown name is 1,
// the name itself.
struct ErrorCase {
  const char* text;
  const char* entry;
  const char* description;
  const char* detail;
  size_t operands;
};

TEST_F(ExprTest, FailuresGoToTheReporter) {
  // The model lists the arguments actually given, so upper() has none and substr('a') has one. A
  // text may reach a length of 65535: replicate('x', 65535) succeeds, and adding one more
  // character fails on the +, not on REPLICATE. A false left side of .OR. decides nothing, so the
  // 1 on the right is reached and reported.
  const ErrorCase cases[] = {
      {"1 +", "MISC_ERROR", "expression error", "", 0},
      {"'abc", "MISC_ERROR", "expression error", "", 0},
      {"foo", "UNDEF_ERROR", "undefined identifier", "FOO", 1},
      {"nosuch(1)", "UNDEF_ERROR", "missing EXTERNAL", "NOSUCH", 1},
      {"'a' + 1", "EXPR_ERROR", "type mismatch", "_1 + _2", 2},
      {"'a' - 1", "EXPR_ERROR", "type mismatch", "_1 - _2", 2},
      {"'a' * 2", "EXPR_ERROR", "type mismatch", "_1 * _2", 2},
      {"1 = 'a'", "EXPR_ERROR", "type mismatch", "_1 = _2", 2},
      {"1 # 'a'", "EXPR_ERROR", "type mismatch", "_1 # _2", 2},
      {"1 $ 'a'", "EXPR_ERROR", "type mismatch", "_1 $ _2", 2},
      {"nothing < 1", "EXPR_ERROR", "type mismatch", "_1 < _2", 2},
      {"-'a'", "EXPR_ERROR", "type mismatch", "-_1", 1},
      {".not. 1", "EXPR_ERROR", "type mismatch", ".NOT. _1", 1},
      {"1 .and. .t.", "EXPR_ERROR", "type mismatch", "_1 .AND. _2", 2},
      {".f. .or. 1", "EXPR_ERROR", "type mismatch", "_1 .OR. _2", 2},
      {"chr('x')", "EXPR_ERROR", "type mismatch", "CHR(_1)", 1},
      {"substr(5, 1)", "EXPR_ERROR", "type mismatch", "SUBSTR(_1, _2)", 2},
      {"substr('a')", "EXPR_ERROR", "type mismatch", "SUBSTR(_1)", 1},
      {"len(5)", "EXPR_ERROR", "type mismatch", "LEN(_1)", 1},
      {"upper()", "EXPR_ERROR", "type mismatch", "UPPER()", 0},
      {"dtoc('x')", "EXPR_ERROR", "type mismatch", "DTOC(_1)", 1},
      {"str('x')", "EXPR_ERROR", "type mismatch", "STR(_1)", 1},
      {"expansion(1)", "EXPR_ERROR", "type mismatch", "EXPANSION(_1)", 1},
      {"replicate('x', 65536)", "EXPR_ERROR", "expression error", "REPLICATE(_1, _2)", 2},
      {"space(65536)", "EXPR_ERROR", "expression error", "SPACE(_1)", 1},
      {"replicate('x', 65535) + 'y'", "EXPR_ERROR", "expression error", "_1 + _2", 2},
  };
  for (const ErrorCase& c : cases) {
    errors.reports.clear();
    try {
      Value v = eval(c.text);
      ADD_FAILURE() << c.text << " gave a value";
    } catch (const Ended& e) {
      EXPECT_EQ(e.report.entry, c.entry) << c.text;
      EXPECT_EQ(e.report.description, c.description) << c.text;
      EXPECT_EQ(e.report.detail, c.detail) << c.text;
      EXPECT_EQ(e.report.operands.size(), c.operands) << c.text;
    }
  }
}

// A reporter that lets the program go on gets its value used in place of the operation's.
TEST_F(ExprTest, ReturnedValueReplacesTheFailedOperation) {
  class Substitute : public RecordingErrors {
   public:
    Value expr_error(const ErrorWhere&, const std::string&, const std::string&,
                     const std::vector<std::optional<Value>>&) override {
      return std::string("?");
    }
  } substitute;
  ExprContext c{names, functions, substitute, {}, false, &clock};
  // 'a' + 1 fails and is replaced by ?, so the outer + joins ? and b.
  EXPECT_EQ(expr_eval("('a' + 1) + 'b'", c), Value(std::string("?b")));
  EXPECT_EQ(expr_eval("len(replicate('ab', 40000))", c), Value(1.0));
}

TEST_F(ExprTest, ReportsNameTheProcedure) {
  class Where : public RecordingErrors {
   public:
    ErrorWhere seen;
    void undef_error(const ErrorWhere& at, const std::string& d, const std::string& n) override {
      seen = at;
      // The base version records the report and throws Ended, so seen has to be set first.
      RecordingErrors::undef_error(at, d, n);
    }
  } where;
  ExprContext c{names, functions, where, {"DEFFUNC", 40}, false, &clock};
  EXPECT_THROW(expr_eval("foo", c), Ended);
  EXPECT_EQ(where.seen.proc, "DEFFUNC");
  // The line is the one of the source that raised the failure, not the caller's guess.
  EXPECT_GT(where.seen.line, 0);
  EXPECT_NE(where.seen.line, 40);
}

TEST(NumberToText, DefaultWidth) {
  EXPECT_EQ(number_to_text(0), "         0");
  EXPECT_EQ(number_to_text(1234567), "   1234567");
  // The fraction is rounded to two decimals, and the minus sign goes when nothing but zero is
  // left.
  EXPECT_EQ(number_to_text(-0.001), "         0.00");
  // Eleven digits outgrow the default ten places and widen the field, while infinity gives ten
  // stars.
  EXPECT_EQ(number_to_text(12345678901.0), "12345678901");
  EXPECT_EQ(number_to_text(1.0 / 0.0), "**********");
}

TEST(IsEmpty, EveryType) {
  EXPECT_TRUE(is_empty(Nil{}));
  EXPECT_TRUE(is_empty(std::string(" \t\r\n")));
  EXPECT_FALSE(is_empty(std::string(" x")));
  EXPECT_TRUE(is_empty(0.0));
  EXPECT_FALSE(is_empty(-1.0));
  EXPECT_TRUE(is_empty(false));
  EXPECT_TRUE(is_empty(Date{}));
  EXPECT_FALSE(is_empty(Date{2026, 1, 1}));
  EXPECT_STREQ(type_letter(Date{}), "D");
  EXPECT_STREQ(type_letter(Nil{}), "U");
  EXPECT_STREQ(type_letter(true), "L");
}

TEST(Scopes, ChainedLooksInOrder) {
  MapScope a, b;
  a.vars["X"] = 1.0;
  b.vars["X"] = 2.0;
  b.vars["Y"] = 3.0;
  ChainedScope both(&a, &b);
  EXPECT_EQ(both.lookup("X"), std::optional<Value>(1.0));
  EXPECT_EQ(both.lookup("Y"), std::optional<Value>(3.0));
  EXPECT_EQ(both.lookup("Z"), std::nullopt);
  // Null links are skipped, so a chain of nothing finds nothing.
  EXPECT_EQ(ChainedScope(nullptr, nullptr).lookup("X"), std::nullopt);
}

std::string repeat(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Nothing a user can type crashes, overflows the stack or hangs the facility: each gives a
// type code and either a value or a run-time error report.
TEST_F(ExprTest, HostileInputs) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::string noise(65536, ' ');
  for (char& c : noise) c = static_cast<char>(rng() % 256);
  std::string symbols(65536, ' ');
  const char alphabet[] = "()[]'\"+-*/%=<>#!$.,aTtFfNnOoRrDd0123456789 ";
  for (char& c : symbols) c = alphabet[rng() % (sizeof alphabet - 1)];
  // SELF expands to an expression that expands SELF again, with no end of its own.
  names.vars["SELF"] = std::string("[expansion(self)]");

  // The limit is on nesting, not on the number of operators: 100000 parentheses give UE, while a
  // flat chain of 32000 additions is evaluated. The chain of 'a'= runs from the left, so the
  // second comparison sets a logical against a text and gives UE. A literal of 400 digits exceeds
  // the range of a double, but the product near 1e60 fits. A null code means that the type is not
  // compared, just that the calls must come back.
  const std::pair<std::string, const char*> cases[] = {
      {repeat("(", 100000) + "1" + repeat(")", 100000), "UE"},
      {repeat("-", 100000) + "1", "UE"},
      {repeat(".not.", 20000) + ".t.", "UE"},
      {repeat("!", 100000) + ".t.", "UE"},
      {repeat("len(", 50000) + "'a'" + repeat(")", 50000), "UE"},
      {repeat("chr(", 50000) + "1" + repeat(")", 50000), "UE"},
      {"'" + std::string(65536, 'a'), "UE"},
      {std::string(65536, '['), "UE"},
      {std::string(65536, ']'), "UE"},
      {"1" + repeat("+1", 32000), "N"},
      {"'a'" + repeat("+'a'", 16000), "C"},
      {repeat("'a'=", 10000) + "'a'", "UE"},
      {std::string(400, '9'), "UE"},
      {std::string("'a\0b'", 5), "C"},
      {"replicate('x', 99999999999999999999)", "UI"},
      {"space(-99999999999999999999)", "UI"},
      {"chr(99999999999999999999)", "C"},
      {"chr(-1)", "C"},
      {"substr('abc', 99999999999999999999, -99999999999999999999)", "UI"},
      {"str(99999999999999999999, 99999999999999999999, 99999999999999999999)", "UI"},
      {"val(replicate('9', 400))", "UI"},
      {"99999999999999999999 * 99999999999999999999 * 99999999999999999999", "N"},
      {"expansion(self)", "UI"},
      {noise, nullptr},
      {symbols, nullptr},
  };
  for (const auto& [text, expected] : cases) {
    std::string code = type(text);
    if (expected) {
      EXPECT_EQ(code, expected) << text.substr(0, 60);
    }
    EXPECT_TRUE(errors.reports.empty()) << text.substr(0, 60);
    try {
      Value v = eval(text);
      (void)v;
    } catch (const Ended&) {
    }
    try {
      std::string expanded = expansion(text, ctx);
      (void)expanded;
    } catch (const Ended&) {
    }
    // eval and expansion may have left reports, and the next pass expects an empty list after
    // expr_type.
    errors.reports.clear();
  }
  EXPECT_EQ(eval("1" + repeat("+1", 32000)), Value(32001.0));
}

// EXPANSION as the validations call it reports nothing: a string that cannot be evaluated
// is simply not valid.
TEST_F(ExprTest, ExpansionInAnExpressionFailsQuietly) {
  // These pass the type test because the calls are not made there, then fail while running. The
  // inner failure becomes an empty text, and an enclosing + goes on with it.
  for (const char* text : {"'' + expansion('[alltrim(1)]')", "expansion('[alltrim(nosuch)]')",
                           "expansion('[alltrim(user) + 15]')", "expansion('[len(user)]')"}) {
    errors.reports.clear();
    EXPECT_EQ(eval(text), Value(std::string())) << text;
    EXPECT_TRUE(errors.reports.empty()) << text;
  }
  // A zero divide inside still gets its substitute.
  EXPECT_EQ(eval("expansion('[str(7 % 0, 1)]')"), Value(std::string("7")));
}

TEST_F(ExprTest, RunawayExpansionIsNotValid) {
  // The nested calls are stopped by a depth limit, and the failure comes out as an empty text.
  names.vars["SELF"] = std::string("[expansion(self)]");
  EXPECT_EQ(eval("expansion(self)"), Value(std::string()));
  EXPECT_TRUE(errors.reports.empty());
  // The nesting budget is given back after the failure.
  EXPECT_EQ(eval("expansion('[esc]')"), Value(std::string("\x1b")));
}

}  // namespace
}  // namespace tavimo
