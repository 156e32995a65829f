// The administrator's check for hidden temporaries left in mail directories: whole copies
// whose publish a crash or a lost file server cut off. The next send through such a folder,
// or its owner's next look at new mail, removes them once they are stale.
#pragma once

#include <string>
#include <vector>

#include "directory/postoffice.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// One line per hidden temporary found in a user's mail directory, naming it. `office_dir` is
// the post office folder ("" for the current directory); relative MAILDIR values are taken
// from there.
std::vector<std::string> hidden_leftover_findings(Env& env, const std::string& office_dir,
                                                  const std::vector<UserRow>& users);

}  // namespace tavimo
