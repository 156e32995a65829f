// The commands of tavimo-admin, one function each; main.cpp parses the command line and
// calls them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directory/postoffice.hh"

namespace tavimo::admin {

// A command line that cannot be run: said with the usage hint, exit status 2.
struct Usage {
  std::string message;
};

struct Args {
  std::string command;
  std::string dir;  // the post office folder ("" for the current directory)
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--maildir" -> its value (the last given)

  std::optional<std::string> value(const std::string& option) const {
    auto it = values.find(option);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Exactly n positional arguments.
  void want(size_t n, const char* what) const {
    if (positional.size() != n) {
      throw Usage{command + (n == 0 ? " takes no arguments" : std::string(" needs ") + what)};
    }
  }
  // Where the post office is, for messages.
  std::string where() const { return dir.empty() ? "." : dir; }
};

// Each returns the exit status.
int init(PostOffice& po, const Args& args);
int add(PostOffice& po, const Args& args);
int modify(PostOffice& po, const Args& args);
int remove(PostOffice& po, const Args& args);
int list(PostOffice& po, const Args& args);
int export_users(PostOffice& po, const Args& args);
int import_users(PostOffice& po, const Args& args);
int check(PostOffice& po, const Args& args);
int protect(PostOffice& po, const Args& args);
int reindex(PostOffice& po, const Args& args);
int pack(PostOffice& po, const Args& args);
int export_mail(PostOffice& po, const Args& args);
int import_mail(PostOffice& po, const Args& args);

}  // namespace tavimo::admin
