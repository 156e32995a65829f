#include "directory/addresses.hh"

#include <algorithm>

#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// "<a@b>" and blanks around an address are no part of it.
std::string bare(const std::string& address) {
  std::string a = trim(address);
  if (a.size() >= 2 && a.front() == '<' && a.back() == '>') a = a.substr(1, a.size() - 2);
  return a;
}

std::string local_part(const std::string& address) {
  const size_t at = address.rfind('@');
  std::string local = at == std::string::npos ? address : address.substr(0, at);
  return local.substr(0, local.find('+'));
}

}  // namespace

std::string recipient_name(const OfficeConfig& config, const std::string& address) {
  const std::string a = bare(address);
  const std::string alias = config.alias_of(a);
  if (!alias.empty()) return alias;
  return upper(local_part(a));
}

std::string sender_name(const OfficeConfig& config, const std::string& address,
                        const std::vector<std::string>& local_domains) {
  const std::string a = lower(bare(address));
  if (a.empty()) return "";
  for (const auto& [from, name] : config.aliases)
    if (from == a) return name;
  const size_t at = a.rfind('@');
  if (at != std::string::npos) {
    const std::string domain = a.substr(at + 1);
    if (std::find(local_domains.begin(), local_domains.end(), domain) == local_domains.end())
      return "";
  }
  return recipient_name(config, a);
}

}  // namespace tavimo
