/*
 * Resolves each user's mail directory through Files and reports only the users whose lookup was
 * refused over a case twin; a lookup that fails for another reason adds no line.
 */
#include "directory/case_twin_check.hh"

#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"

namespace tavimo {

namespace {

// A leading slash or backslash, or a colon in second place as in C:\MAIL, keeps a MAILDIR from
// being joined to office_dir.
bool is_absolute(const std::string& name) {
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
         (name.size() >= 2 && name[1] == ':');
}

}  // namespace

std::vector<std::string> case_twin_findings(Env& env, const std::string& office_dir,
                                            const std::vector<UserRow>& users) {
  StopGapErrors stop_gap;
  ErrorHandler* errors = &stop_gap;
  Files files(env, errors);
  std::vector<std::string> findings;
  for (const UserRow& u : users) {
    if (u.maildir.empty()) continue;
    const std::string full =
        is_absolute(u.maildir) || office_dir.empty() ? u.maildir : office_dir + "/" + u.maildir;
    std::string host, error;
    if (files.host_path(full, &host, &error) || !files.refused_case_twin()) continue;
    findings.push_back("mail for " + u.name + " (MAILDIR " + u.maildir + ") is refused: " + error);
  }
  return findings;
}

}  // namespace tavimo
