// A post office shared by a group of maintainers, and the owners of mail directories.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Env;

// The id of the group `group` that is to maintain a post office. Throws AdminError, before
// anything is written, when there is no such group or this account may not give files to it
// (root may; others only to a group they are in).
uint32_t office_group_id(Env& env, const std::string& group);

// Gives the post-office folder `dir` ("" for the current one), its table and its index to
// the group `gid` (called `group`): the files mode 0664, the folder 2775. The group may
// write the folder so that its members can put a rebuilt table or index in place by rename;
// setgid, so that what is made there keeps the group. Not sticky: with the sticky bit only
// the owner of the table could replace it. Throws AdminError naming what failed.
void share_office_with_group(Env& env, const std::string& dir, uint32_t gid,
                             const std::string& group);

// What the administrator should know about who owns the mail directory `host` of user
// `name`: one line each, empty when the directory belongs to an account that can read it.
std::vector<std::string> mail_dir_owner_warnings(Env& env, const std::string& host,
                                                 const std::string& name);

// The account that a mail directory of user `name` is given to (its name in lower case, or
// as given); -1 when there is none.
int account_of_user(Env& env, const std::string& name);

}  // namespace tavimo
