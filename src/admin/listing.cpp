// list and export.
#include <cstdio>

#include "admin/commands.hh"
#include "runtime/term/screen.hh"

namespace tavimo::admin {
namespace {

// Pads to a width in characters.
std::string pad(const std::string& s, size_t width) {
  // Counts characters, not bytes as a printf width would: "Müller" is 7 bytes but 6 characters, so
  // width 16 adds 10 blanks. Longer text is left whole and pushes its row to the right.
  size_t n = from_utf8(s).size();
  return n >= width ? s : s + std::string(width - n, ' ');
}

}  // namespace

int list(PostOffice& po, const Args& args) {
  args.want(0, "");
  auto users = po.list();
  std::printf("%s %s %s %s\n", pad("NAME", 16).c_str(), pad("GROUPS", 8).c_str(),
              pad("FULLNAME", 24).c_str(), "MAILDIR");
  for (const auto& u : users) {
    std::printf("%s %s %s %s\n", pad(u.name, 16).c_str(), pad(u.groups, 8).c_str(),
                pad(u.fullname, 24).c_str(), u.maildir.c_str());
  }
  std::printf("%zu users\n", users.size());
  return 0;
}

int export_users(PostOffice& po, const Args& args) {
  args.want(0, "");
  std::string csv = po.export_csv();
  // Written by length, so the CSV goes out unchanged, percent signs included.
  std::fwrite(csv.data(), 1, csv.size(), stdout);
  return 0;
}

}  // namespace tavimo::admin
