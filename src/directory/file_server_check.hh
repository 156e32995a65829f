// What tavimo-admin check says of the file system that holds the post office: which one it
// is and, for a file server that workstations share (GlusterFS, NFS, SMB/CIFS), the settings
// under which a copy that takes a lock reads what copies on other workstations wrote. Mount
// options known to break that are faults.
#pragma once

#include <string>
#include <vector>

#include "runtime/os/env.hh"

namespace tavimo {

struct FileServerReport {
  std::vector<std::string> lines;   // the file system and what it needs
  std::vector<std::string> faults;  // settings that lose updates or locks between workstations
};

// `dir`: the post office folder ("" for the current directory).
FileServerReport file_server_report(Env& env, const std::string& dir);

}  // namespace tavimo
