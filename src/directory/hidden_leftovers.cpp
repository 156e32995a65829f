#include "directory/hidden_leftovers.hh"

#include <set>

#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"

namespace tavimo {

std::vector<std::string> hidden_leftover_findings(Env& env, const std::string& office_dir,
                                                  const std::vector<UserRow>& users) {
  StopGapErrors stop_gap;
  ErrorHandler* errors = &stop_gap;
  Files files(env, errors);
  std::vector<std::string> findings;
  std::set<std::string> seen;  // folders that several users share are looked at once
  for (const UserRow& u : users) {
    if (u.maildir.empty()) continue;
    const bool absolute = u.maildir[0] == '/' || u.maildir[0] == '\\' ||
                          (u.maildir.size() >= 2 && u.maildir[1] == ':');
    const std::string full =
        absolute || office_dir.empty() ? u.maildir : office_dir + "/" + u.maildir;
    std::string host;
    std::vector<std::string> names;
    if (!files.host_path(full, &host) || !seen.insert(host).second || !env.list_dir(host, &names))
      continue;
    for (const std::string& n : names) {
      if (!is_hidden_temporary(n)) continue;
      findings.push_back("left over in the mail directory of " + u.name + ": " + host + "/" + n +
                         ", a copy whose writing was cut off; the next send there removes it " +
                         "once it is ten minutes old");
    }
  }
  return findings;
}

}  // namespace tavimo
