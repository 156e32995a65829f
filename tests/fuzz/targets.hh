// Entry points that feed untrusted bytes to the readers of the program. libFuzzer drives them
// in the fuzzing build; the normal test run feeds them the saved regression inputs.
#pragma once

#include <string_view>

// Every target, one a line; CMake reads this list too (see README.md here).
#define TAVIMO_FUZZ_TARGETS(X)                                           \
  X(dbf)     /* a table file */                                          \
  X(ntx)     /* an index file over a small sound table */                \
  X(memfile) /* a settings file */                                       \
  X(expr)    /* an expression text and its bracket notation */           \
  X(text)    /* message bytes decoded for the view */                    \
  X(csv)     /* a user list for tavimo-admin import */                   \
  X(mime)    /* a message from a mail server, converted for a mailbox */ \
  X(mbox)    /* an mbox to import, and a mail file to export */

namespace tavimo::fuzz {

#define TAVIMO_FUZZ_DECLARE(name) void name(std::string_view bytes);
TAVIMO_FUZZ_TARGETS(TAVIMO_FUZZ_DECLARE)
#undef TAVIMO_FUZZ_DECLARE

}  // namespace tavimo::fuzz
