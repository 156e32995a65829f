#include "directory/mail_domains.hh"

#include <fcntl.h>

#include <algorithm>

#include "runtime/text/text.hh"

namespace tavimo {

std::vector<std::string> mail_domains(Env& env, const OfficeConfig& config) {
  std::vector<std::string> out;
  auto add = [&out](std::string d) {
    d = lower(trim(d.substr(0, d.find('\n'))));
    if (!d.empty() && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  };
  for (const std::string& d : config.local_domains) add(d);
  const int fd = env.open("/etc/mailname", O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd >= 0) {
    char buf[256];
    const long n = env.pread(fd, buf, sizeof buf, 0);
    env.close(fd);
    if (n > 0) add(std::string(buf, static_cast<size_t>(n)));
  }
  add(env.host_name());
  add("localhost");
  return out;
}

}  // namespace tavimo
