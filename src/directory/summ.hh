// The user listings menu.
#pragma once

namespace tavimo {

struct Session;

// SUMM: the summaries menu; lists the users on the screen or on the printer.
void SUMM(Session& s);

}  // namespace tavimo
