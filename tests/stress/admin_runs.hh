// tavimo-admin run on a post office as a child of the test, and the user table read back as
// a session reads it, for the runs that kill writers.
#pragma once

#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

#include "../unit/files_test_util.hh"
#include "stress_support.hh"

namespace tavimo::stress {

using Names = std::multiset<std::string>;

inline std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Starts tavimo-admin on the post office, its output thrown away (or kept in `out`).
inline pid_t start_admin(const std::string& po, std::vector<std::string> args,
                         const std::string& out = "/dev/null") {
  args.insert(args.begin(), {TAVIMO_ADMIN_BINARY, "--dir", po, "--no-wait"});
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
    if (null >= 0) dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline int run_admin(const std::string& po, const std::vector<std::string>& args,
                     const std::string& out = "/dev/null") {
  return wait_child(start_admin(po, args, out));
}

// The active names, read through the index as a session reads them.
inline Names active_names(const std::string& po) {
  World w;
  open_shared(w.table, po + "/MAILDATA.DBF", po + "/MAILUSER.NTX");
  Names names;
  for (w.table.go_top(); !w.table.eof(); w.table.skip()) names.insert(trim(w.table.get("NAME")));
  return names;
}

inline std::string csv_of(const std::vector<std::string>& names) {
  std::string csv = "NAME,MAILDIR,COMMAND,FULLNAME,LOCATION,PHONE,GROUPS\n";
  for (const std::string& n : names) csv += n + ",,,Full Name Of " + n + ",Room 7,1234,AB\n";
  return csv;
}

// tavimo-admin check's verdict: table and index sound (its report kept in `report`).
inline bool check_sound(const std::string& po, const std::string& report) {
  return run_admin(po, {"check"}, report) == 0 &&
         testing::read_file(report).find("table and index are sound") != std::string::npos;
}

}  // namespace tavimo::stress
