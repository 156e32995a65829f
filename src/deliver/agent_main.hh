// The command line of tavimo-deliver and tavimo-deliver-mime, which differ only in how they
// read a message that needs MIME work.
#pragma once

#include <string>
#include <vector>

#include "deliver/delivery.hh"

namespace tavimo::deliver {

// Runs the agent on `args` (argv[0] left out). `mime` reads what needs MIME work; with
// `lmtp_elsewhere`, an LMTP connection goes to the agent with GMime, whose start-up many
// messages share. Returns the exit status.
int agent_main(const std::vector<std::string>& args, const MimeReader& mime, bool lmtp_elsewhere);

}  // namespace tavimo::deliver
