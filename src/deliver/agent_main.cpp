#include "deliver/agent_main.hh"

#include <cstdio>

#include "deliver/exit_codes.hh"
#include "deliver/lmtp.hh"
#include "deliver/mime_agent.hh"
#include "deliver/options.hh"
#include "runtime/os/env.hh"

namespace tavimo::deliver {

namespace {

// The enhanced status code comes first, where mail servers look for it.
void say(const std::string& line) {
  if (line.empty()) return;
  const size_t blank = line.find(' ');
  std::fprintf(stderr, "%s tavimo-deliver: %s\n", line.substr(0, blank).c_str(),
               blank == std::string::npos ? "" : line.c_str() + blank + 1);
}

}  // namespace

int agent_main(const std::vector<std::string>& args, const MimeReader& mime, bool lmtp_elsewhere) {
  Options options;
  std::string error;
  if (!parse_options(args, &options, &error)) {
    std::fprintf(stderr, "tavimo-deliver: %s (see tavimo-deliver --help)\n", error.c_str());
    return kUsage;
  }
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tavimo-deliver %s\n", TAVIMO_VERSION);
    return 0;
  }
  Env& env = Env::posix();
  if (options.lmtp) {
    if (!lmtp_elsewhere) return serve_lmtp(env, options, mime);
    try {
      hand_to_mime_agent(env, args, nullptr);
    } catch (const Failure& f) {
      say(f.line);
      return f.status;
    }
  }
  std::string line;
  const int status = deliver_message(env, options, mime, &line);
  say(line);
  return status;
}

}  // namespace tavimo::deliver
