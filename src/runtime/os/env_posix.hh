// Pieces of Env::posix() that tests reach directly.
#pragma once

#include <string>

namespace tavimo {

// The no-replace rename for file systems without renameat2's flag: a hard link under the new
// name (which fails when the name is taken or on another file system), then the old name
// removed.
bool link_rename(const std::string& from, const std::string& to);

}  // namespace tavimo
