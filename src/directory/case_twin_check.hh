// The administrator's check for folders on the way to a mail directory that hold names
// differing only in case, owned by different accounts, where others may create entries: the
// program refuses such names rather than deliver into a twin that someone planted.
#pragma once

#include <string>
#include <vector>

#include "directory/postoffice.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// One line per user whose mail directory cannot be found for that reason, naming the folder
// and what to do. `office_dir` is the post office folder ("" for the current directory);
// relative MAILDIR values are taken from there.
std::vector<std::string> case_twin_findings(Env& env, const std::string& office_dir,
                                            const std::vector<UserRow>& users);

}  // namespace tavimo
