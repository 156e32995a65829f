// A post office in a temporary directory for tests that run the program: the user table
// MAILDATA.DBF (written here byte by byte, as an administrator's tool would), its index
// MAILUSER.NTX (built with the table facility), mail directories and files.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_workspace.hh"

namespace tavimo::test {

// curses keeps its terminal descriptions until the process ends; the leak checker of a
// sanitized build would otherwise turn every exit status into a failure.
inline void add_leak_suppressions(RunOptions& o) {
  if (std::getenv("LSAN_OPTIONS") != nullptr || o.env.count("LSAN_OPTIONS")) return;
  o.env["LSAN_OPTIONS"] = std::string("suppressions=") + TAVIMO_SOURCE_DIR +
                          "/tests/e2e/lsan_ncurses.supp:print_suppressions=0";
}

struct PoUser {
  PoUser(std::string n, std::string dir = "", std::string cmd = "", std::string groups_ = "")
      : name(std::move(n)),
        maildir(std::move(dir)),
        command(std::move(cmd)),
        groups(std::move(groups_)) {}
  std::string name, maildir, command, fullname, location, phone, groups;
  bool deleted = false;
};

class PostOffice {
 public:
  // The widths the program expects of the user table.
  static const std::vector<std::pair<std::string, int>>& fields() {
    static const std::vector<std::pair<std::string, int>> f = {
        {"NAME", 16},     {"MAILDIR", 40}, {"COMMAND", 80}, {"FULLNAME", 24},
        {"LOCATION", 20}, {"PHONE", 8},    {"GROUPS", 8}};
    return f;
  }

  PostOffice() : PostOffice("") {}
  // In `dir`, a new empty folder of the caller's ("": a new one under TMPDIR, else /tmp).
  explicit PostOffice(const std::string& dir) {
    if (!dir.empty()) {
      dir_ = dir;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavimo-po-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      dir_ = buf.data();
    }
    // Other accounts (the read-only tests) must reach the files.
    chmod(dir_.c_str(), 0755);
  }
  ~PostOffice() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PostOffice(const PostOffice&) = delete;
  PostOffice& operator=(const PostOffice&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes MAILDATA.DBF holding `users` in this order and, when asked, builds MAILUSER.NTX.
  void write_table(const std::vector<PoUser>& users, bool with_index = true) {
    std::string out;
    const auto& f = fields();
    int reclen = 1;
    for (const auto& [n, w] : f) reclen += w;
    const int hdrlen = 32 + 32 * static_cast<int>(f.size()) + 1;
    std::string hdr(32, '\0');
    hdr[0] = 0x03;
    hdr[1] = 126;  // 2026
    hdr[2] = 1;
    hdr[3] = 1;
    put32(hdr, 4, static_cast<uint32_t>(users.size()));
    put16(hdr, 8, static_cast<uint16_t>(hdrlen));
    put16(hdr, 10, static_cast<uint16_t>(reclen));
    out += hdr;
    for (const auto& [n, w] : f) {
      std::string d(32, '\0');
      for (size_t i = 0; i < n.size(); ++i) d[i] = n[i];
      d[11] = 'C';
      d[16] = static_cast<char>(w);
      out += d;
    }
    out += '\x0d';
    for (const PoUser& u : users) {
      out += u.deleted ? '*' : ' ';
      const std::string* vals[] = {&u.name,     &u.maildir, &u.command, &u.fullname,
                                   &u.location, &u.phone,   &u.groups};
      for (size_t i = 0; i < f.size(); ++i) out += pad(*vals[i], f[i].second);
    }
    out += '\x1a';
    write_file(path("MAILDATA.DBF"), out);
    if (with_index) build_index();
  }

  // Builds MAILUSER.NTX on the NAME field with the program's own table code.
  void build_index() {
    TableWorkspace ws(stop_gap_);
    Table& table = ws.table;
    if (!table.use(path("MAILDATA"), true)) throw std::runtime_error("cannot open MAILDATA");
    table.index_on("name", path("MAILUSER"));
    table.close();
  }

  void remove_index() { std::filesystem::remove(path("MAILUSER.NTX")); }

  // A mail directory inside the post office (its path, absolute).
  std::string make_maildir(const std::string& name, unsigned mode = 0700) {
    std::string p = path(name);
    std::filesystem::create_directories(p);
    chmod(p.c_str(), mode);
    return p;
  }

  static void write_file(const std::string& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
  }
  static std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& p) { return std::filesystem::exists(p); }

  // Options to run the program in the post office as `mailid` (unset when empty).
  RunOptions options(const std::string& mailid, std::vector<std::string> args = {}) const {
    RunOptions o;
    o.cwd = dir_;
    o.args = std::move(args);
    if (!mailid.empty()) o.env["MAILID"] = mailid;
    add_leak_suppressions(o);
    return o;
  }

 private:
  static std::string pad(const std::string& s, int w) {
    std::string r = s.substr(0, static_cast<size_t>(w));
    r.resize(static_cast<size_t>(w), ' ');
    return r;
  }
  static void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }

  std::string dir_;
  StopGapErrors stop_gap_;
};

// The name of the account the tests run as: the one mail name that may start without a
// record in the table.
inline std::string own_login() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

// The unprivileged account of the rights tests; false when the tests cannot switch to it.
inline bool nobody_account(int* uid, int* gid) {
  if (geteuid() != 0) return false;
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return false;
  *uid = static_cast<int>(pw->pw_uid);
  *gid = static_cast<int>(pw->pw_gid);
  return true;
}

}  // namespace tavimo::test
