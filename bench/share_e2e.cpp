// Send to `*` on a file server that two workstations share (the GlusterFS fixture of
// scripts/workstations, its client caches off), beside the same send on local disk in the same
// run: the real program in a pseudo-terminal, interleaved rounds, medians. A plain loop that
// writes the same files the same way on both shows what the file server itself costs.
//
//   share_e2e [--rounds N] [--smoke]     (TAVIMO_WORKSTATIONS: the fixture's folder)
// Exits 77 when no fixture runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "send_to_all.hh"
#include "stress/gluster_office.hh"

namespace tavimo::bench {
namespace {

std::string message_bytes() {
  return "From: ALICE \r\nTo:   *\r\nDate: 20/12/26  03:00:00\r\n\r\n" + kBody + "\r\n\x1a";
}

// Hidden temporary, write, fsync, publish with link (GlusterFS refuses renameat2's no-replace
// flag, and the program falls back to link there too), unlink.
double loop(const std::string& office, int users) {
  const std::string text = message_bytes();
  auto t0 = Clock::now();
  for (int i = 0; i < users; ++i) {
    const std::string dir = mail_dir(office, i);
    const std::string temp = dir + "/.tavimo-loop00";
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::pwrite(fd, text.data(), text.size(), 0) != long(text.size()) ||
        ::fsync(fd) != 0 || ::link(temp.c_str(), (dir + "/L2012345.NEW").c_str()) != 0 ||
        ::unlink(temp.c_str()) != 0) {
      std::perror("loop");
      std::exit(2);
    }
    ::close(fd);
  }
  double s = seconds_since(t0);
  empty_mail_dirs(office, users);
  return s;
}

}  // namespace
}  // namespace tavimo::bench

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  tavimo::stress::GlusterOffice share;
  std::string why;
  if (!share.set_up(&why)) {
    std::fprintf(stderr, "share_e2e: %s\n", why.c_str());
    return 77;
  }
  const bool smoke = arg_smoke(argc, argv);
  const int users = smoke ? 20 : 1000, rounds = smoke ? 1 : arg_rounds(argc, argv, 3);
  // This process is on the first workstation now; the local office lies beside the share.
  const std::string root = bench_root("share");
  const std::string local = root + "/o", remote = share / "o";
  build_office(local, {users, true, true, 0});
  build_office(remote, {users, true, true, 0});
  auto m = interleaved(rounds, {[&] { return send_all(local, users); },
                                [&] { return send_all(remote, users); },
                                [&] { return loop(local, users); },
                                [&] { return loop(remote, users); }});
  const std::string n = count(users);
  row("send to `*`, " + n + " users, on a GlusterFS file server (caches off)", format_seconds(m[1]),
      "the same send on local disk: " + format_seconds(m[0]), m[1] / m[0], "3x");
  row("C loop, same files, on the GlusterFS file server", format_seconds(m[3]),
      "the same loop on local disk: " + format_seconds(m[2]), m[3] / m[2], "");
  remove_root(root);
  return 0;
}
