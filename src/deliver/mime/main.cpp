// tavimo-deliver-mime: tavimo-deliver with GMime, for the messages that need MIME work and
// for LMTP connections; tavimo-deliver hands them on to it.
#include <string>
#include <vector>

#include "deliver/agent_main.hh"
#include "mail/inbound_message.hh"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tavimo::deliver::agent_main(args, tavimo::convert_mime_inbound, false);
}
