/*
 * Checks how text typed with square brackets becomes output: bracket_expression rewrites it into
 * an expression, and expansion evaluates that in an ExprContext. Text whose expression fails the
 * type test gives an empty string silently, while text that passes it but fails during evaluation
 * goes to the error reporter; quiet_expansion gives an empty string in both cases. The fixture
 * supplies names, functions, a recording reporter and a fixed clock.
 */
#include "session/expansion.hh"

#include <gtest/gtest.h>

#include "expr_test_support.hh"

namespace tavimo {
namespace {

using testing_support::Ended;

class ExpansionTest : public ::testing::Test {
 protected:
  ExpansionTest() {
    testing_support::fill_session_names(names);
    add_expansion_function(functions);
  }
  MapScope names;
  FunctionTable functions;
  testing_support::RecordingErrors errors;
  testing_support::ClockEnv clock;
  // The constructor body fills names and functions after ctx is built; ctx refers to them and so
  // sees the entries.
  ExprContext ctx{names, functions, errors, {"SENDONE", 3}, false, &clock};
};

struct Case {
  std::string typed;
  std::string expression;  // after the rewriting
  std::string value;
};

TEST_F(ExpansionTest, WorkedExamplesAndEdgeCases) {
  // Outer blanks are dropped, an opening bracket or the byte 0xff becomes ]+, a closing one
  // becomes +[, and one more pair goes around the whole. A]B thus turns into [A+[B], a single
  // literal that ends at its first closing bracket, so the value is A+[B.
  const Case cases[] = {
      {"[esc]E", "[]+esc+[E]",
       "\x1b"
       "E"},
      {"[ff][esc]@", "[]+ff+[]+esc+[@]", "\x0c\x1b@"},
      {"[chr(15)]", "[]+chr(15)+[]", "\x0f"},
      {"[esc]&a6L", "[]+esc+[&a6L]", "\x1b&a6L"},
      {"HELLO WORLD", "[HELLO WORLD]", "HELLO WORLD"},
      {"A]B", "[A+[B]", "A+[B"},
      {"A[B", "[A]+B]", ""},
      {"[[esc]]", "[]+]+esc+[+[]", ""},
      {"[foo]", "[]+foo+[]", ""},
      {"[15]", "[]+15+[]", ""},
      {"[ esc ]", "[]+ esc +[]", "\x1b"},
      {"[ESC]", "[]+ESC+[]", "\x1b"},
      {"", "[]", ""},
      {"      ", "[]", ""},
      {"  HELLO  ", "[HELLO]", "HELLO"},
      {"[esc]E" + std::string(24, ' '), "[]+esc+[E]",
       "\x1b"
       "E"},
      {"a  b", "[a  b]", "a  b"},
      {"[alltrim(user)]", "[]+alltrim(user)+[]", "BOB"},
      {"Hi [alltrim(user)]!", "[Hi ]+alltrim(user)+[!]", "Hi BOB!"},
      {"[cr][lf]", "[]+cr+[]+lf+[]", "\r\n"},
      {"x [bel] y", "[x ]+bel+[ y]", "x \x07 y"},
      {"[chr(27)+'E']", "[]+chr(27)+'E'+[]",
       "\x1b"
       "E"},
      {"[nosuch(1)]", "[]+nosuch(1)+[]", ""},
      {"[.t.]", "[]+.t.+[]", ""},
      {"[day]", "[]+day+[]", ""},
      {"[7/0]", "[]+7/0+[]", ""},
      {"[esc", "[]+esc]", ""},
      {"\xff"
       "esc]E",
       "[]+esc+[E]",
       "\x1b"
       "E"},
      {"caf\xc3\xa9 [esc]", "[caf\xc3\xa9 ]+esc+[]", "caf\xc3\xa9 \x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bracket_expression(c.typed), c.expression) << c.typed;
    EXPECT_EQ(expansion(c.typed, ctx), c.value) << c.typed;
  }
  // Texts that do not expand do so silently.
  EXPECT_TRUE(errors.reports.empty());
}

TEST_F(ExpansionTest, UndeterminedTypeWhoseEvaluationFailsIsReported) {
  // Accepted as "UI" without calling LEN; the number it gives cannot join a text.
  try {
    expansion("[len(user)]", ctx);
    ADD_FAILURE() << "no report";
  } catch (const Ended& e) {
    EXPECT_EQ(e.report.entry, "EXPR_ERROR");
    EXPECT_EQ(e.report.description, "type mismatch");
    EXPECT_EQ(e.report.detail, "_1 + _2");
  }
}

TEST_F(ExpansionTest, QuietExpansionGivesNothingWhereTheReportWouldCome) {
  // A[B fails the type test; the other three pass it, as their calls are not made there, and fail
  // when run.
  for (const char* text : {"[len(user)]", "[alltrim(15)]", "[alltrim(nosuch)]", "A[B"}) {
    errors.reports.clear();
    EXPECT_EQ(quiet_expansion(text, ctx), "") << text;
    EXPECT_TRUE(errors.reports.empty()) << text;
  }
  EXPECT_EQ(quiet_expansion("Hi [alltrim(user)]!", ctx), "Hi BOB!");
  // The plain form still reports.
  EXPECT_THROW(expansion("[alltrim(15)]", ctx), Ended);
}

TEST_F(ExpansionTest, EvaluatesInTheCallersNames) {
  MapScope local;
  local.vars["ESC"] = std::string("<escape>");
  // local comes first, so its ESC hides the session's; FF is missing there and is found in names.
  ChainedScope scope(&local, &names);
  ExprContext inner{scope, functions, errors, {}, false, &clock};
  EXPECT_EQ(expansion("[esc]E[ff]", inner), "<escape>E\x0c");
}

}  // namespace
}  // namespace tavimo
