#include "deliver/mime_agent.hh"

#include <cerrno>
#include <cstring>

#include "deliver/exit_codes.hh"

namespace tavimo::deliver {

std::string mime_agent_path(Env& env) {
  const std::string self = env.own_executable();
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = self.substr(0, slash);
  for (const std::string& path :
       {dir + "/" + kMimeAgentName, dir + "/../libexec/tavimo/" + kMimeAgentName}) {
    if (env.stat(path).kind == FileInfo::Kind::kRegular) return path;
  }
  return {};
}

void hand_to_mime_agent(Env& env, const std::vector<std::string>& args,
                        const std::string_view* input) {
  const std::string agent = mime_agent_path(env);
  if (agent.empty()) {
    const std::string self = env.own_executable();
    throw Failure{kTempFail,
                  std::string("4.3.0 this message needs ") + kMimeAgentName + ", which is " +
                      (self.empty() ? "not to be found (/proc/self/exe does not say where "
                                      "tavimo-deliver is)"
                                    : "neither beside " + self + " nor in ../libexec/tavimo/") +
                      ": reinstall the package"};
  }
  std::vector<std::string> argv{agent};
  argv.insert(argv.end(), args.begin(), args.end());
  env.replace_with(agent, argv, input);
  throw Failure{kTempFail, "4.3.0 cannot start " + agent + ": " + std::strerror(errno)};
}

MimeReader mime_agent_reader(Env& env, const std::vector<std::string>& args) {
  return [&env, args](std::string_view raw, InboundMessage*, std::string*) -> bool {
    hand_to_mime_agent(env, args, &raw);
  };
}

}  // namespace tavimo::deliver
