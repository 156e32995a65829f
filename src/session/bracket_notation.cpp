#include "session/expansion.hh"

#include <algorithm>

namespace tavimo {

std::string bracket_expression(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "[]";
  size_t e = text.find_last_not_of(' ');
  std::string out = "[";
  for (size_t i = b; i <= e; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Byte 255 never occurs in UTF-8; where it does occur it counts as an opening bracket.
    if (c == '[' || c == 0xFF) {
      out += "]+";
    } else if (c == ']') {
      out += "+[";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "]";
  return out;
}

namespace {

// A text of blanks stands for the empty text (most users have no notification command, and a
// send to everybody expands each one).
bool blank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

std::string expansion(const std::string& text, ExprContext& ctx) {
  if (blank(text)) return {};
  std::string expr = bracket_expression(text);
  std::string type = expr_type(expr, ctx);
  if (type != "C" && type != "UI") return {};
  Value v = expr_eval(expr, ctx);
  if (std::string* s = std::get_if<std::string>(&v)) return std::move(*s);
  return {};
}

std::string quiet_expansion(const std::string& text, ExprContext& ctx) {
  if (blank(text)) return {};
  std::string expr = bracket_expression(text);
  std::string type = expr_type(expr, ctx);
  if (type != "C" && type != "UI") return {};
  std::optional<Value> v = expr_try_eval(expr, ctx);
  if (std::string* s = v ? std::get_if<std::string>(&*v) : nullptr) return std::move(*s);
  return {};
}

void add_expansion_function(FunctionTable& functions) {
  functions.add("EXPANSION", [](const std::vector<Value>& args, ExprContext& ctx) -> Value {
    const std::string* text = args.size() == 1 ? std::get_if<std::string>(&args[0]) : nullptr;
    if (!text) {
      std::vector<std::optional<Value>> ops(args.begin(),
                                            args.begin() + std::min<size_t>(args.size(), 3));
      return ctx.errors.expr_error(ctx.where.raised(), "type mismatch", "EXPANSION(_1)", ops);
    }
    // Called only by the validations of the settings fields: a string that cannot be
    // evaluated is not valid, and that is all.
    return quiet_expansion(*text, ctx);
  });
}

}  // namespace tavimo
