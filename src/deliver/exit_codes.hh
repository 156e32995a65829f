// The exit statuses of tavimo-deliver: those of sysexits.h, which mail servers map to
// delivered, bounced and deferred.
#pragma once

#include <string>

namespace tavimo::deliver {

inline constexpr int kDelivered = 0;  // EX_OK: every copy is published
inline constexpr int kUsage = 64;     // EX_USAGE: a command line that cannot be run
inline constexpr int kBadData = 65;   // EX_DATAERR: not a message, too large, or a loop
inline constexpr int kNoUser = 67;    // EX_NOUSER: a name that is in no table
inline constexpr int kTempFail = 75;  // EX_TEMPFAIL: may clear up; nothing is left behind

// Ends the delivery with `status` and one line for the mail server's log and bounce, which
// starts with the enhanced status code (5.1.1, 4.3.0, ...).
struct Failure {
  int status;
  std::string line;
};

}  // namespace tavimo::deliver
