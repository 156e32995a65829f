// Composition and delivery of a message.
#pragma once

namespace tavimo {

struct Session;

// SENDMAIL: reads the recipient list, composes in the editor and delivers a copy to each.
void SENDMAIL(Session& s);

}  // namespace tavimo
