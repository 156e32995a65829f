#include "directory/addresses.hh"

#include <algorithm>
#include <string_view>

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

namespace {

// RFC 5322 atext: what a dot-string's atoms are made of.
bool atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool let_dig(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Atoms of `ok` characters separated by single dots, none empty.
template <typename Ok>
bool dotted(std::string_view s, Ok ok) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

bool domain_ok(std::string_view d) {
  if (d.size() > 255 || !dotted(d, [](char c) { return let_dig(c) || c == '-'; })) return false;
  // Each label starts and ends with a letter or digit.
  size_t start = 0;
  while (start <= d.size()) {
    size_t end = d.find('.', start);
    if (end == std::string_view::npos) end = d.size();
    if (!let_dig(d[start]) || !let_dig(d[end - 1]) || end - start > 63) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_mailbox(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || address.size() > 254 || address.front() == '-') return false;
  const std::string_view local = std::string_view(address).substr(0, at);
  const std::string_view domain = std::string_view(address).substr(at + 1);
  return local.size() <= 64 && dotted(local, atext) && domain_ok(domain);
}

std::string domain_of(const std::string& address) {
  const size_t at = address.rfind('@');
  return at == std::string::npos ? "" : lower(address.substr(at + 1));
}

std::string user_address(const OfficeConfig& config, const std::string& name,
                         const std::vector<std::string>& domains) {
  if (domains.empty()) return "";
  auto home = [&](const std::string& a) {
    return is_mailbox(a) && recipient_name(config, a) == name;
  };
  auto ours = [&](const std::string& a) {
    return std::find(domains.begin(), domains.end(), domain_of(a)) != domains.end();
  };
  for (const auto& [from, to] : config.aliases)
    if (to == name && from.find('@') != std::string::npos && ours(from) && home(from)) return from;
  const std::string plain = lower(name) + "@" + domains.front();
  if (home(plain)) return plain;
  for (const auto& [from, to] : config.aliases) {
    if (to != name || from.find('@') != std::string::npos) continue;
    const std::string a = from + "@" + domains.front();
    if (home(a)) return a;
  }
  return "";
}

}  // namespace tavimo
