// Values of the expression facility and of the session's named variables.
#pragma once

#include <string>
#include <variant>

namespace tavimo {

struct Date {
  int year = 0, month = 0, day = 0;  // year 0: the empty date
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

// Nil is the "absent" value (type "U").
struct Nil {
  bool operator==(const Nil&) const = default;
};

using Value = std::variant<Nil, std::string, double, bool, Date>;

// Type letter: "C", "N", "L", "D" or "U".
const char* type_letter(const Value& v);

}  // namespace tavimo
