// Entry points that feed untrusted bytes to the readers of the program. libFuzzer drives them
// in the fuzzing build; the normal test run feeds them the saved regression inputs.
#pragma once

#include <string_view>

namespace tavimo::fuzz {

void dbf(std::string_view bytes);      // a table file
void ntx(std::string_view bytes);      // an index file over a small sound table
void memfile(std::string_view bytes);  // a settings file
void expr(std::string_view bytes);     // an expression text and its bracket notation
void text(std::string_view bytes);     // message bytes decoded for the view
void mime(std::string_view bytes);     // a message from a mail server, converted for a mailbox
void mbox(std::string_view bytes);     // an mbox to import, and a mail file to export

}  // namespace tavimo::fuzz
