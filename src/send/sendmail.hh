// Composition and delivery of a message.
#pragma once

#include <string>

#include "runtime/os/env.hh"

namespace tavimo {

struct Session;

// The "Date:" line's date and time: dd/mm/yy (British) or mm/dd/yy, two blanks, hh:mm:ss.
std::string date_and_time(const LocalTime& t, bool british);

// SENDMAIL: reads the recipient list, composes in the editor and delivers a copy to each.
void SENDMAIL(Session& s);

}  // namespace tavimo
