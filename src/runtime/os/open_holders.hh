// Who has a file open on this host, as /proc shows it: to answer "who keeps the table from
// me" when a program must wait for everybody to leave it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/os/env.hh"

namespace tavimo {

struct OpenHolder {
  uint32_t pid = 0;
  uint32_t uid = 0;
  std::string command;  // the process's name, as /proc/PID/comm gives it
};

// The processes of this host, other than this one, with the file at `host_path` open, in
// the order of their ids. Only those whose descriptors this account may look at are seen:
// its own, or every one for root. Processes on other hosts (workstations of a file server)
// are never seen.
std::vector<OpenHolder> open_holders(Env& env, const std::string& host_path);

// "bob (pid 1234, tavimo), carol (pid 1240, tavimo)": the holders by account, for a message.
std::string describe_holders(Env& env, const std::vector<OpenHolder>& holders);

}  // namespace tavimo
