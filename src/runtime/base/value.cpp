/*
 * Picks the letter by the type the variant holds, not by its content: an empty date still gives
 * "D" and false gives "L".
 */
#include "runtime/base/value.hh"

namespace tavimo {

const char* type_letter(const Value& v) {
  struct Letter {
    const char* operator()(const Nil&) const { return "U"; }
    const char* operator()(const std::string&) const { return "C"; }
    const char* operator()(double) const { return "N"; }
    const char* operator()(bool) const { return "L"; }
    const char* operator()(const Date&) const { return "D"; }
  };
  return std::visit(Letter{}, v);
}

}  // namespace tavimo
