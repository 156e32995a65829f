// The date and time a message file's header shows.
#pragma once

#include <string>

#include "runtime/os/env.hh"

namespace tavimo {

// The "Date:" line's date and time: dd/mm/yy (British) or mm/dd/yy, two blanks, hh:mm:ss.
std::string date_and_time(const LocalTime& t, bool british);

}  // namespace tavimo
