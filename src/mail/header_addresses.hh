// The mailboxes that a header line of a message file names (From:, Reply-To:, To:, Cc:), as
// the reply keys need them.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

// Every addr-spec of the address list `value` (groups opened), in lower case, in order.
std::vector<std::string> mailboxes_in(const std::string& value);

}  // namespace tavimo
