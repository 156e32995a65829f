// The administrator's tools for a table and its index: create an empty table, and list every
// damage found in a table and its index. Both use the same formats and locks as Table, so they
// are safe while copies of the program have the table open.
#pragma once

#include <string>
#include <vector>

#include "runtime/base/progress.hh"
#include "runtime/table/table.hh"

namespace tavimo {

class Files;

// Creates a new empty dBase III table with these fields (each name at most 10 characters);
// fails with `error` set when the file exists or cannot be written.
bool create_table(Files& files, const std::string& dbf, const std::vector<FieldDesc>& fields,
                  std::string* error);

// The fields of the user table, in the file's order.
std::vector<FieldDesc> user_table_fields();

// Every damage found, one line each: the header against the file size, the index header and
// pages, key order, record numbers out of range, keys that do not match their record, records
// missing from the index or listed twice. Empty when both files are sound. `ntx` may be empty
// to check the table alone.
// `duplicates`, when given, gets each key that more than one unmarked record holds, with
// their record numbers (from the index, in its order). `progress` is told how far it got.
struct SharedKey {
  std::string key;
  std::vector<uint32_t> records;
};
std::vector<std::string> check_table(Files& files, const std::string& dbf, const std::string& ntx,
                                     std::vector<SharedKey>* duplicates = nullptr,
                                     Progress* progress = nullptr);

}  // namespace tavimo
