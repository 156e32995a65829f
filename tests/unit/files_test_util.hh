// A private temporary directory per test, removed afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"

namespace tavimo::testing {

// Owns a fresh folder for as long as the object lives; paths built with the / operator are invalid
// once it is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavimo-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so path_ can be set only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner's rights back first, since remove_all cannot empty a folder that a test made
    // read-only. Errors go into ec, because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Errors of the file facilities as a test wants them: an open failure is given up, the
// rest ends the run.
class QuietErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string&, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    return Nil{};
  }
  void undef_error(const ErrorWhere&, const std::string&, const std::string&) override {
    throw ProgramEnd{1, "undef"};
  }
  void misc_error(const ErrorWhere&, const std::string&) override { throw ProgramEnd{1, "misc"}; }
  bool open_error(const ErrorWhere&, const std::string&, const std::string&, bool) override {
    return false;
  }
  void db_error(const ErrorWhere&, const std::string&) override { throw ProgramEnd{1, "db"}; }
  bool print_error(const ErrorWhere&) override { return false; }
};

inline void write_file(const std::string& path, const std::string& bytes) {
  // Replaces an existing file; binary mode keeps \r\n and byte 26 as given. A failed open is not
  // reported.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string read_file(const std::string& path) {
  // A missing file reads as an empty string, so use exists() to tell the two apart.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace tavimo::testing
