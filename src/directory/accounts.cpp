/*
 * Serves lookups from a map that the first call fills from one full listing; a name the listing
 * lacks gets its own lookup, and its empty result is stored too.
 */
#include "directory/accounts.hh"

#include <vector>

namespace tavimo {

bool AccountCache::account(const std::string& name, Account* out) {
  if (!loaded_) {
    // Set before the listing is tried, so a listing that fails is not repeated.
    loaded_ = true;
    std::vector<Account> all;
    if (target().all_accounts(&all)) {
      for (auto& a : all) by_name_.emplace(a.name, a);
    }
  }
  auto it = by_name_.find(name);
  if (it == by_name_.end()) {
    Account a;
    std::optional<Account> found;
    if (target().account(name, &a)) found = a;
    it = by_name_.emplace(name, found).first;
  }
  if (!it->second) return false;
  *out = *it->second;
  return true;
}

}  // namespace tavimo
