// The rights of a file delivered into a mail directory: its writer and the directory's owner
// may read it, nobody else, whatever the writer's umask.
#pragma once

#include <string>

#include "runtime/os/env.hh"

namespace tavimo {

// Messages are created with this mode: under a folder's default ACL the group bits become
// the ACL's mask, so the read bit keeps the mailbox owner's entry in force.
inline constexpr unsigned kMailFileMode = 0640;

// Gives the file open on `fd`, which is to appear in the mail directory `dir_host`, an access
// ACL that lets the directory's owner read it and shuts everybody else out. Where the file
// system keeps no ACLs the mode has to do: group read when the directory is set-group-ID
// (its group is the owner's), otherwise the old readable-by-all mode, so that mail is never
// undeliverable; tavimo-admin check reports such directories.
bool make_mail_private(Env& env, int fd, const std::string& dir_host);
// The same with the directory's stat already at hand (through a link, as "dir/." gives it).
bool make_mail_private(Env& env, int fd, const FileInfo& folder);

}  // namespace tavimo
