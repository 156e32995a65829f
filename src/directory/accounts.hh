// The system's accounts read once: looking each name up on its own re-reads the account
// database every time, which an import of many users cannot afford.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/os/env.hh"

namespace tavimo {

// An Env whose account lookups come from one reading of the account database (names it
// does not list are asked for once each, misses remembered too).
class AccountCache : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  bool account(const std::string& name, Account* out) override;

 private:
  bool loaded_ = false;
  std::unordered_map<std::string, std::optional<Account>> by_name_;
};

}  // namespace tavimo
