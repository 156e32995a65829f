// `tavimo-admin export-mail` end to end, as a process: a mail directory of 1,000 and 10,000
// messages written as one mbox file, against `cat` of the same files into one file; and the
// same mail as a Maildir (a file per message, flushed together), against `cp -r` of the files.
//
//   mailbox_e2e [--rounds N] [--smoke]
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_office.hh"

namespace tavimo::bench {
namespace {

// A mail directory of `n` messages of about 1.5 KB: mostly the program's own messages, some
// from outside with their original headers, one in five already read.
void fill(const std::string& dir, int n) {
  std::string body;
  for (int line = 0; line < 24; ++line)
    body +=
        "The quarterly figures are in the shared folder, line " + std::to_string(line) + ".\r\n";
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%02d%05d.%s", 'A' + i % 12, 1 + i % 28, i % 86400,
                  i % 5 == 0 ? "OLD" : "NEW");
    std::string text =
        i % 3 == 0 ? "From: bob@example.org\r\nTo:   ALICE\r\nDate: 20/12/26  10:00:00\r\n\r\n"
                     "From: Bob <bob@example.org>\r\nSubject: Figures " +
                         std::to_string(i) + "\r\n\r\n"
                   : "From: U00001 \r\nTo:   ALICE\r\nDate: 20/12/26  10:00:00\r\n\r\n";
    text += body + "\x1a";
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  const int rounds = smoke ? 1 : arg_rounds(argc, argv, 5);
  const std::string root = bench_root("mailbox");
  const std::vector<int> sizes = smoke ? std::vector<int>{50, 200} : std::vector<int>{1000, 10000};
  for (int n : sizes) {
    const std::string office = root + "/po" + std::to_string(n);
    build_office(office, {2, true, true, 0});
    const std::string mail = mail_dir(office, 0);
    fill(mail, n);
    const std::string mbox = root + "/out.mbox", cat_out = root + "/cat.out";
    const std::string maildir = root + "/Maildir", copies = root + "/copies";
    std::vector<double> m = interleaved(
        rounds, {[&] {
                   std::filesystem::remove(cat_out);
                   return run_process({"sh", "-c", "cat \"$0\"/* > \"$1\"", mail, cat_out});
                 },
                 [&] {
                   std::filesystem::remove(mbox);
                   return run_process(
                       {admin_binary(), "--dir", office, "export-mail", "ALICE", "--mbox", mbox},
                       "", "/dev/null");
                 },
                 [&] {
                   std::filesystem::remove_all(copies);
                   return run_process({"cp", "-r", mail, copies});
                 },
                 [&] {
                   std::filesystem::remove_all(maildir);
                   return run_process({admin_binary(), "--dir", office, "export-mail", "ALICE",
                                       "--maildir", maildir},
                                      "", "/dev/null");
                 }});
    const std::string c = count(n);
    row("`tavimo-admin export-mail --mbox`, " + c + " messages", format_seconds(m[1]),
        "`cat` of the files: " + format_seconds(m[0]), m[1] / m[0], n >= 10000 ? "3x" : "");
    row("`tavimo-admin export-mail --maildir`, " + c + " messages (flushed together)",
        format_seconds(m[3]), "`cp -r` of the files: " + format_seconds(m[2]), m[3] / m[2], "");
  }
  remove_root(root);
  return 0;
}
