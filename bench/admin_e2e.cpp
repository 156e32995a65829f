// The administrator's tool end to end, as a process:
//  - `tavimo-admin import` of 10,000 and 100,000 users into a new post office, without and
//    with a MAILDIR per user (each mail directory created), against `cp` of the CSV file;
//  - `tavimo-admin pack` of 100,000 records of which every tenth is deleted, against `cp` of
//    the table.
//
//   admin_e2e [--rounds N] [--smoke]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_office.hh"

namespace tavimo::bench {
namespace {

std::string csv(const std::string& office, int users, bool with_maildir) {
  std::string out = "NAME,MAILDIR,COMMAND,FULLNAME,LOCATION,PHONE,GROUPS\n";
  for (int i = 0; i < users; ++i) {
    out += user_name(i) + "," + (with_maildir ? mail_dir(office, i) : "") + ",,Full Name " +
           std::to_string(i) + ",Room " + std::to_string(i % 500) + "," +
           std::to_string(1000 + i % 9000) + ",AB\n";
  }
  return out;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A new, empty post office in `office` (not timed).
void fresh_office(const std::string& office) {
  std::filesystem::remove_all(office);
  std::filesystem::create_directories(office + "/m");
  run_process({admin_binary(), "--dir", office, "init"}, "", "/dev/null");
}

// An import still going after kImportLimit seconds is ended: it is reported as not run.
constexpr double kImportLimit = 150;

double import(const std::string& office, const std::string& file) {
  fresh_office(office);
  int status = 0;
  double s = run_process({admin_binary(), "--dir", office, "import", file}, "", "/dev/null",
                         &status, kImportLimit);
  if (status > 0) {
    std::fprintf(stderr, "admin_e2e: import exited with %d\n", status);
    std::exit(2);
  }
  return s;
}

// A ratio of two times of which either may be "not run".
double ratio(double a, double b) {
  return a < 0 || b <= 0 ? 0 : a / b;
}

double cp(const std::string& from, const std::string& to) {
  return run_process({"cp", from, to});
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 3);
  const std::string root = bench_root("admin");
  std::vector<int> sizes = smoke ? std::vector<int>{100, 1000} : std::vector<int>{10000, 100000};
  std::vector<double> plain, with_dirs;
  for (int users : sizes) {
    const std::string office = root + "/po";
    const std::string plain_csv = root + "/plain.csv", dirs_csv = root + "/dirs.csv";
    write(plain_csv, csv(office, users, false));
    write(dirs_csv, csv(office, users, true));
    std::vector<double> m = interleaved(rounds, {[&] { return cp(plain_csv, root + "/copy.csv"); },
                                                 [&] { return import(office, plain_csv); },
                                                 [&] { return cp(dirs_csv, root + "/copy.csv"); },
                                                 [&] { return import(office, dirs_csv); }});
    std::string n = count(users);
    row("`tavimo-admin import`, " + n + " users", format_seconds(m[1]),
        "`cp` of the CSV: " + format_seconds(m[0]), ratio(m[1], m[0]),
        users == 100000 ? "20x" : "");
    row("`tavimo-admin import`, " + n + " users, each with a MAILDIR (created)",
        format_seconds(m[3]), "`cp` of the CSV: " + format_seconds(m[2]), ratio(m[3], m[2]), "");
    plain.push_back(m[1]);
    with_dirs.push_back(m[3]);
  }
  const std::string from = count(sizes[0]), to = count(sizes[1]);
  row("import, growth " + from + " to " + to + " users", format_seconds(plain[1]),
      from + " users: " + format_seconds(plain[0]), ratio(plain[1], plain[0]), "12x");
  row("import with MAILDIR, growth " + from + " to " + to + " users", format_seconds(with_dirs[1]),
      from + " users: " + format_seconds(with_dirs[0]), ratio(with_dirs[1], with_dirs[0]), "12x");

  // Pack: the same table put back before every run.
  const int records = smoke ? 1000 : 100000;
  const std::string packed = root + "/pack", saved = root + "/saved";
  build_office(saved, {records, false, true, 10});
  std::vector<double> m = interleaved(
      rounds, {[&] { return cp(saved + "/MAILDATA.DBF", root + "/copy.dbf"); },
               [&] {
                 std::filesystem::remove_all(packed);
                 std::filesystem::create_directories(packed);
                 for (const char* f : {"/MAILDATA.DBF", "/MAILUSER.NTX"})
                   std::filesystem::copy_file(saved + f, packed + f);
                 return run_process({admin_binary(), "--dir", packed, "pack"}, "", "/dev/null");
               }});
  std::string n = count(records);
  row("`tavimo-admin pack`, " + n + " records, every tenth deleted", format_seconds(m[1]),
      "`cp` of the table: " + format_seconds(m[0]), m[1] / m[0], "3x");
  remove_root(root);
  return 0;
}
