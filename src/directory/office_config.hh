// The post office's own settings, kept by its administrator in tavimo.conf beside the user
// table: which account the delivery agent runs as, the largest message it takes, and the
// addresses that reach a user under another name.
//
//   # comment
//   deliver-account     tavimo
//   deliver-size-limit  25M          (bytes; K, M or G multiply by 1024)
//   alias               postmaster   ALICE
//   alias               bob.smith@example.org  BOB
//
// Settings decide whom a message may claim to come from, so a file that anybody but root or
// the post-office folder's owner could have written is not used at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavimo {

class Env;

inline constexpr const char* kOfficeConfigName = "tavimo.conf";

struct OfficeConfig {
  std::string deliver_account;                               // "" when no delivery agent is set up
  uint64_t deliver_size_limit = 25ull << 20;                 // bytes
  std::vector<std::pair<std::string, std::string>> aliases;  // address (lower case), NAME

  // The mail name an address is mapped to: the whole address first, then its local part
  // (without any +detail); "" when no alias names it.
  std::string alias_of(const std::string& address) const;
};

// Reads tavimo.conf in `office_dir` ("" for the current folder) into `out`. A missing file
// leaves the defaults and returns true. false, with one line in `*error` naming the file
// (and line), when the file cannot be read, could have been written by another account than
// root or the folder's owner, or holds a line it does not understand; `out` then keeps the
// defaults, so a damaged file never widens what is trusted.
bool read_office_config(Env& env, const std::string& office_dir, OfficeConfig* out,
                        std::string* error);

}  // namespace tavimo
