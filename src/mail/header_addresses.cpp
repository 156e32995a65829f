#include "mail/header_addresses.hh"

#include "mail/gmime_support.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

void collect(InternetAddressList* list, int depth, std::vector<std::string>* out) {
  if (list == nullptr || depth > 4) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      if (addr != nullptr && *addr != '\0') out->push_back(lower(addr));
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), depth + 1, out);
    }
  }
}

}  // namespace

std::vector<std::string> mailboxes_in(const std::string& value) {
  init_gmime();
  std::vector<std::string> out;
  Ref<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
  collect(list.get(), 0, &out);
  return out;
}

}  // namespace tavimo
