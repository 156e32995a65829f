// What tavimo-admin check says of a file server (GlusterFS, NFS, SMB/CIFS) that holds the post
// office: which one it is and the settings under which a copy that takes a lock reads what
// copies on other workstations wrote; mount options known to break that are faults. Of a local
// file system it says nothing.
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
