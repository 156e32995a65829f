// import: many users from a CSV file, all or none.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "admin/commands.hh"

namespace tavimo::admin {

int import_users(PostOffice& po, const Args& args) {
  args.want(1, "one FILE");
  const std::string& file = args.positional[0];
  std::string text;
  if (file == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    if (!f) throw AdminError("cannot read " + file + ": " + std::strerror(errno));
    text.resize(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    if (!f.read(text.data(), static_cast<std::streamsize>(text.size()))) {
      throw AdminError("cannot read " + file + ": " + std::strerror(errno));
    }
  }
  int n = po.import_csv(std::move(text));
  std::printf("imported %d users\n", n);
  return 0;
}

}  // namespace tavimo::admin
