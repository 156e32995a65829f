// The pieces of the readable text a message from outside becomes, whichever reader parsed
// it: header lines, the body's lines, and how they are put together.
#pragma once

#include <string>
#include <string_view>

namespace tavimo {

// The value unfolded: line breaks and the blanks around them become one blank.
std::string unfold(std::string_view v);

// A header's text for one line of the block: safe, unfolded, and cut when it is too long.
std::string header_line(const std::string& name, std::string_view value);

// Body text (already screen-safe) with CR LF ends and a final line end.
std::string body_lines(const std::string& safe);

// The readable text: the header block and an empty line, the body, and the attachment lines.
std::string readable_text(const std::string& block, const std::string& body,
                          const std::string& listing);

}  // namespace tavimo
