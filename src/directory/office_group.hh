// A post office shared by a group of maintainers, and the owners of mail directories.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Env;

// Gives the post-office folder `dir` ("" for the current one), its table and its index to
// `group`: the files mode 0664, the folder 2775 (setgid, so what is made there later keeps
// the group). Throws AdminError naming what failed.
void share_office_with_group(Env& env, const std::string& dir, const std::string& group);

// What the administrator should know about who owns the mail directory `host` of user
// `name`: one line each, empty when the directory belongs to an account that can read it.
std::vector<std::string> mail_dir_owner_warnings(Env& env, const std::string& host,
                                                 const std::string& name);

// The account that a mail directory of user `name` is given to (its name in lower case, or
// as given); -1 when there is none.
int account_of_user(Env& env, const std::string& name);

}  // namespace tavimo
