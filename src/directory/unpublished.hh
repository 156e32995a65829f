// The mail folders made for the rows of an import that was killed before it published them.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Files;
class Table;

// Removes the mail folder of each row (a record image of `table`) when it is empty and no
// active user of that name has come since. A relative MAILDIR is taken from `office` (the
// post office folder, "" for the current one). Silent on failure.
void remove_unpublished_mail_dirs(Table& table, Files& files, const std::string& office,
                                  const std::vector<std::string>& rows);

}  // namespace tavimo
