// The recipient list of a message: how a typed list is normalised and which user records
// it selects.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

struct RecipientList {
  std::string text;     // USERLIST as normalised
  bool single = false;  // one name: looked up before composing, delivered to the found record
};

// Normalises a typed list (blanks around it allowed). Commas become separators; a list of
// several elements, or of one character (a group letter or "*"), is rewritten with ", "
// between its elements; anything else is a single name.
RecipientList normalise_list(const std::string& typed);

// Whether the record with this NAME and GROUPS (as stored, blank-padded) receives a copy of
// a send to the normalised list `userlist` (list form only).
bool selects(const std::string& userlist, const std::string& name, const std::string& groups);

// The elements of a normalised list-form `userlist` that a send could leave unmatched: each
// name and group letter once, in list order ("*" matches everybody and addresses go out, so
// neither is one).
std::vector<std::string> list_elements(const std::string& userlist);
// Whether the one element (a name, or a group letter) selects the record with this NAME and
// GROUPS.
bool element_selects(const std::string& element, const std::string& name,
                     const std::string& groups);

}  // namespace tavimo
