// Handing a message to the host's mail server through its sendmail interface, as every Unix
// mail reader does: run as the user's own account, never through a shell, one run for all
// addresses of a send.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "directory/office_config.hh"

namespace tavimo {

class Env;

struct Handover {
  bool ok = false;
  std::string title;               // the alert's title when not ok
  std::vector<std::string> lines;  // what went wrong and what to do, for the alert
  std::string reason;              // the same in one line, for the report
};

// The command line: the configured program and its arguments, -oi (a line holding a dot
// does not end the message), -f and the envelope sender, then "--" and the recipients.
std::vector<std::string> sendmail_argv(const OfficeConfig& config, const std::string& sender,
                                       const std::vector<std::string>& recipients);

// Feeds the message to the sendmail command for `recipients`, waiting at most the configured
// timeout (a command still running then is stopped). The command is started first and
// `message` made while it starts up.
Handover hand_over(Env& env, const OfficeConfig& config, const std::string& sender,
                   const std::vector<std::string>& recipients,
                   const std::function<std::string()>& message);

}  // namespace tavimo
