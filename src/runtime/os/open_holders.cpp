#include "runtime/os/open_holders.hh"

#include <fcntl.h>

#include <algorithm>

namespace tavimo {

namespace {

bool is_number(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file a /proc descriptor link leads to, or kMissing when it may not be followed.
FileInfo target_of(Env& env, const std::string& link) {
  const int fd = env.open(link, O_PATH | O_CLOEXEC);
  if (fd < 0) return {};
  FileInfo info = env.fstat(fd);
  env.close(fd);
  return info;
}

std::string command_of(Env& env, const std::string& pid) {
  const int fd = env.open("/proc/" + pid + "/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[64];
  const long n = env.pread(fd, buf, sizeof buf, 0);
  env.close(fd);
  std::string name(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

std::vector<OpenHolder> open_holders(Env& env, const std::string& host_path) {
  std::vector<OpenHolder> out;
  const FileInfo wanted = target_of(env, host_path);
  if (wanted.kind == FileInfo::Kind::kMissing) return out;
  std::vector<std::string> pids;
  if (!env.list_dir("/proc", &pids)) return out;
  const std::string self = std::to_string(env.process_id());
  for (const std::string& pid : pids) {
    if (!is_number(pid) || pid == self) continue;
    std::vector<std::string> fds;
    const std::string dir = "/proc/" + pid + "/fd";
    if (!env.list_dir(dir, &fds)) continue;  // not this account's to look at
    for (const std::string& fd : fds) {
      const FileInfo f = target_of(env, dir + "/" + fd);
      if (f.kind == FileInfo::Kind::kMissing || f.dev != wanted.dev || f.ino != wanted.ino)
        continue;
      OpenHolder h;
      h.pid = static_cast<uint32_t>(std::stoul(pid));
      h.uid = env.stat("/proc/" + pid).uid;
      h.command = command_of(env, pid);
      out.push_back(std::move(h));
      break;
    }
  }
  std::sort(out.begin(), out.end(),
            [](const OpenHolder& a, const OpenHolder& b) { return a.pid < b.pid; });
  return out;
}

std::string describe_holders(Env& env, const std::vector<OpenHolder>& holders) {
  std::string out;
  for (const OpenHolder& h : holders) {
    Account a;
    const std::string who = env.account_of(h.uid, &a) ? a.name : "uid " + std::to_string(h.uid);
    if (!out.empty()) out += ", ";
    out +=
        who + " (pid " + std::to_string(h.pid) + (h.command.empty() ? "" : ", " + h.command) + ")";
  }
  return out;
}

}  // namespace tavimo
