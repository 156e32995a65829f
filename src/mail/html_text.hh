// The readable text of an HTML body, for a message that came with no plain text: tags
// dropped (with line breaks where blocks end), scripts and styles left out, the common
// character references decoded.
#pragma once

#include <string>
#include <string_view>

namespace tavimo {

// `html` is UTF-8; so is the result, with LF line ends and no more than one empty line in a
// row.
std::string html_to_text(std::string_view html);

}  // namespace tavimo
