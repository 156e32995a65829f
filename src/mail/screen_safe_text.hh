// Text from outside (mail headers and bodies, names a mail server passes) made safe to show.
#pragma once

#include <string>
#include <string_view>

namespace tavimo {

// `text` (any bytes) as text that is safe on the screen: valid UTF-8 (bytes that are not are
// read as Windows-1252), CR LF line ends, tabs kept, every other C0 and C1 control character
// and DEL removed.
std::string screen_safe_text(std::string_view text);

}  // namespace tavimo
