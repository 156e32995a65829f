/*
 * Clears away the empty mail folders of import rows whose names no user in the table has. For each
 * row it builds the folder's path, asks a cached listing of the parent whether the folder can be
 * there, and has the host confirm an empty directory before removing it.
 */
#include "directory/unpublished.hh"

#include <map>
#include <set>

#include "runtime/os/files.hh"
#include "runtime/table/table.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// Only ASCII names are matched against a listing: table text is in code page 437, so the host may
// spell other letters with other bytes.
bool ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void remove_unpublished_mail_dirs(Table& table, Files& files, const std::string& office,
                                  const std::vector<std::string>& rows) {
  Env& env = files.env();
  // Each folder that holds mail folders is listed once: most rows of a batch cut short never
  // got theirs, and looking each up by name would list the folders above it every time.
  std::map<std::string, std::set<std::string>> listed;
  // False only when the parent's listing lacks the name, ignoring case; a parent that cannot be
  // listed counts as empty. A path that cannot be split or compared counts as there.
  auto maybe_there = [&](const std::string& full) {
    size_t cut = full.find_last_of("/\\");
    if (cut == std::string::npos || cut + 1 >= full.size()) return true;
    const std::string parent = full.substr(0, cut ? cut : 1), last = full.substr(cut + 1);
    if (!ascii(last)) return true;
    auto it = listed.find(parent);
    if (it == listed.end()) {
      std::set<std::string> names;
      std::string host;
      std::vector<std::string> entries;
      if (files.host_path(parent, &host) && env.list_dir(host, &entries))
        for (const std::string& e : entries) names.insert(upper(e));
      it = listed.emplace(parent, std::move(names)).first;
    }
    return it->second.count(upper(last)) > 0;
  };
  for (const auto& r : rows) {
    std::string name = trim(table.field_of(r, "NAME"));
    std::string maildir = trim(table.field_of(r, "MAILDIR"));
    if (maildir.empty() || name.empty()) continue;
    std::string key = name;
    // The lookup takes the name filled with blanks to 16 characters: `ANNA` gets twelve.
    key.resize(16, ' ');
    if (table.key_in_use(key)) continue;
    bool absolute =
        maildir[0] == '/' || maildir[0] == '\\' || (maildir.size() >= 2 && maildir[1] == ':');
    std::string full = absolute || office.empty() ? maildir : office + "/" + maildir;
    if (!maybe_there(full)) continue;
    std::string host;
    if (!files.host_path(full, &host)) continue;
    std::vector<std::string> inside;
    if (env.stat(host).kind == FileInfo::Kind::kDirectory && env.list_dir(host, &inside) &&
        inside.empty())
      env.remove(host);
  }
}

}  // namespace tavimo
