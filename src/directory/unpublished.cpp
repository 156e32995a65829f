#include "directory/unpublished.hh"

#include "runtime/os/files.hh"
#include "runtime/table/table.hh"
#include "runtime/text/text.hh"

namespace tavimo {

void remove_unpublished_mail_dirs(Table& table, Files& files, const std::string& office,
                                  const std::vector<std::string>& rows) {
  Env& env = files.env();
  for (const auto& r : rows) {
    std::string name = trim(table.field_of(r, "NAME"));
    std::string maildir = trim(table.field_of(r, "MAILDIR"));
    if (maildir.empty() || name.empty()) continue;
    std::string key = name;
    key.resize(16, ' ');
    if (table.key_in_use(key)) continue;
    bool absolute =
        maildir[0] == '/' || maildir[0] == '\\' || (maildir.size() >= 2 && maildir[1] == ':');
    std::string full = absolute || office.empty() ? maildir : office + "/" + maildir;
    std::string host;
    if (!files.host_path(full, &host)) continue;
    std::vector<std::string> inside;
    if (env.stat(host).kind == FileInfo::Kind::kDirectory && env.list_dir(host, &inside) &&
        inside.empty())
      env.remove(host);
  }
}

}  // namespace tavimo
