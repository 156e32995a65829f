// The mail domains of this host: the right side of the addresses that stand for users of the
// post office.
#pragma once

#include <string>
#include <vector>

#include "directory/office_config.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// The office's own deliver-domain lines, /etc/mailname (the domain the host's mail server
// writes), the host name, and localhost; lower case, the first the one to write in addresses.
std::vector<std::string> mail_domains(Env& env, const OfficeConfig& config);

}  // namespace tavimo
