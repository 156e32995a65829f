// Which user of the post office an address stands for: the recipient a mail server names, the
// sender it gives, the recipients a Delivered-To line names.
#pragma once

#include <string>
#include <vector>

#include "directory/office_config.hh"

namespace tavimo {

// The mail name (UTF-8, capitals) that a recipient address or local part stands for: the
// alias tavimo.conf gives the whole address or its local part, otherwise the local part
// itself without any +detail.
std::string recipient_name(const OfficeConfig& config, const std::string& address);

// The mail name an address of this host stands for (a sender to show by name, a Delivered-To
// that names a recipient): an alias for the whole address, or, when the address has no
// domain or one of `local_domains`, the name its local part stands for; "" for an address
// from elsewhere. (Whether that name is a user is the table's to say.)
std::string sender_name(const OfficeConfig& config, const std::string& address,
                        const std::vector<std::string>& local_domains);

}  // namespace tavimo
