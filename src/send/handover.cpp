#include "send/handover.hh"

#include <cstring>

#include "runtime/os/env.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// The first line of what the command said that holds something, cut to the alert's width.
std::string first_line(const std::string& err) {
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = trim(err.substr(start, end - start));
    if (!line.empty()) {
      for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      return line.size() > 70 ? line.substr(0, 67) + "..." : line;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

std::vector<std::string> sendmail_argv(const OfficeConfig& config, const std::string& sender,
                                       const std::vector<std::string>& recipients) {
  std::vector<std::string> argv = config.sendmail_command;
  argv.insert(argv.end(), {"-oi", "-f", sender, "--"});
  argv.insert(argv.end(), recipients.begin(), recipients.end());
  return argv;
}

Handover hand_over(Env& env, const OfficeConfig& config, const std::string& sender,
                   const std::vector<std::string>& recipients,
                   const std::function<std::string()>& message) {
  Handover h;
  const std::string command = joined(config.sendmail_command, " ");
  FedChild child;
  FedRun run;
  if (env.start_fed(sendmail_argv(config, sender, recipients), config.sendmail_timeout * 1000,
                    &child, &run))
    run = env.finish_fed(&child, message());
  if (!run.started && (run.error == ENOENT || run.error == EACCES)) {
    h.title = "No Mail Server";
    h.lines = {"Mail to addresses goes through the host's mail server,",
               "but its sendmail command cannot be run:",
               "",
               "    " + command,
               "",
               std::string("(") + std::strerror(run.error) + ").",
               "",
               "Install a mail server (apt-get install postfix), or name",
               "its sendmail program in tavimo.conf: sendmail-command PATH."};
    h.reason = command + " cannot be run: " + std::strerror(run.error);
  } else if (!run.started) {
    h.title = "Mail Not Handed Over";
    h.lines = {"The sendmail command could not be started:", "", "    " + command, "",
               std::string("(") + std::strerror(run.error) + ")."};
    h.reason = command + " could not be started: " + std::strerror(run.error);
  } else if (run.timed_out) {
    const std::string secs = std::to_string(config.sendmail_timeout);
    h.title = "Mail Not Handed Over";
    h.lines = {"The sendmail command did not finish within " + secs + " seconds",
               "and was stopped:",
               "",
               "    " + command,
               "",
               "Ask the administrator to look at the mail server",
               "(mailq, and its log)."};
    h.reason = command + " did not finish within " + secs + " seconds";
  } else if (run.status != 0) {
    const std::string said = first_line(run.err);
    h.title = "Mail Not Handed Over";
    h.lines = {"The sendmail command ended with status " + std::to_string(run.status) + ":", "",
               "    " + command};
    if (!said.empty()) h.lines.insert(h.lines.end(), {"", said});
    h.reason = command + " ended with status " + std::to_string(run.status) +
               (said.empty() ? "" : ": " + said);
  } else {
    h.ok = true;
  }
  return h;
}

}  // namespace tavimo
