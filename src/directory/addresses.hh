// Addresses and the users of the post office: which user an address stands for (the recipient
// a mail server names, the sender it gives, the recipients a Delivered-To line names, an
// address typed in a recipient list), which address stands for a user, and what an address
// typed by a user may look like.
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

// Whether `address` is a mailbox as RFC 5321 has it, in the plain form a user types:
// local-part@domain with a dot-string local part (no quoted string) of at most 64 characters
// and a domain of host-name labels (no address literal) of at most 255, 254 in all. A
// leading "-" is refused as well, so that no address can read as an option.
bool is_mailbox(const std::string& address);

// The address that stands for the user `name` (capitals) at `domain` and comes back to that
// user through recipient_name: an alias whose whole address lies in one of `domains`, else
// the name itself in lower case, else an alias of a local part; "" when none does (a name
// that no address can hold).
std::string user_address(const OfficeConfig& config, const std::string& name,
                         const std::vector<std::string>& domains);

// The domain of an address, in lower case; "" without one.
std::string domain_of(const std::string& address);

}  // namespace tavimo
