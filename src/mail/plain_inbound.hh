// A message from outside that needs no MIME work (text/plain in UTF-8 or ASCII, 7-bit,
// 8-bit or plainly quoted-printable, headers of plain ASCII without encoded words, simple
// addresses, as cron and most system mail come), read without GMime: the same InboundMessage the
// GMime reader makes of it, without the cost of starting GMime for every delivery.
#pragma once

#include <string_view>

#include "mail/inbound_message.hh"

namespace tavimo {

// Converts `raw` when it needs no MIME work; false (and `*out` to be filled by the GMime
// reader) for any message it is not sure of.
bool convert_plain_inbound(std::string_view raw, InboundMessage* out);

}  // namespace tavimo
