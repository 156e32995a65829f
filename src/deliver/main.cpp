// tavimo-deliver: the local delivery agent that brings mail from a mail server or cron into
// the mail directories of a Tavimo post office.
#include <cstdio>
#include <string>
#include <vector>

#include "deliver/delivery.hh"
#include "deliver/exit_codes.hh"
#include "deliver/lmtp.hh"
#include "deliver/options.hh"
#include "runtime/os/env.hh"

int main(int argc, char** argv) {
  namespace d = tavimo::deliver;
  const std::vector<std::string> args(argv + 1, argv + argc);
  d::Options options;
  std::string error;
  if (!d::parse_options(args, &options, &error)) {
    std::fprintf(stderr, "tavimo-deliver: %s (see tavimo-deliver --help)\n", error.c_str());
    return d::kUsage;
  }
  if (options.help) {
    std::fputs(d::kUsageText, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tavimo-deliver %s\n", TAVIMO_VERSION);
    return 0;
  }
  if (options.lmtp) return d::serve_lmtp(tavimo::Env::posix(), options);
  std::string line;
  const int status = d::deliver_message(tavimo::Env::posix(), options, &line);
  // The enhanced status code comes first, where mail servers look for it.
  if (!line.empty()) {
    const size_t blank = line.find(' ');
    std::fprintf(stderr, "%s tavimo-deliver: %s\n", line.substr(0, blank).c_str(),
                 blank == std::string::npos ? "" : line.c_str() + blank + 1);
  }
  return status;
}
