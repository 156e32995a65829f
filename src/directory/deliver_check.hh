// The administrator's check of what the delivery agent's account needs: that it exists, may
// read the user table and its index, reach and create files in every mail directory, and
// keeps its state folder to itself.
#pragma once

#include <string>
#include <vector>

#include "directory/postoffice.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// One line per missing or risky right, with its fix; none when tavimo.conf names no
// deliver-account. `office_dir` is the post office folder ("" for the current directory).
std::vector<std::string> deliver_findings(Env& env, const std::string& office_dir,
                                          const std::vector<UserRow>& users);

// Whether `who` (member of `groups`) has all of `want` (4 read, 2 write, 1 search) on the
// file described by `info` and its access ACL `acl` (empty: the mode alone), as the kernel
// decides it.
bool account_may(const FileInfo& info, const std::vector<AclEntry>& acl, const Account& who,
                 const std::vector<uint32_t>& groups, unsigned want);

}  // namespace tavimo
