// tavimo-deliver: the local delivery agent that brings mail from a mail server or cron into
// the mail directories of a Tavimo post office. It starts without GMime; what needs MIME
// work goes on to tavimo-deliver-mime.
#include <string>
#include <vector>

#include "deliver/agent_main.hh"
#include "deliver/mime_agent.hh"

int main(int argc, char** argv) {
  namespace d = tavimo::deliver;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return d::agent_main(args, d::mime_agent_reader(tavimo::Env::posix(), args), true);
}
