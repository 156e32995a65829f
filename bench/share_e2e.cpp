// Send to `*` on a file server that two workstations share (the GlusterFS fixture of
// scripts/workstations, its client caches off), beside the same send on local disk in the same
// run: the real program in a pseudo-terminal, interleaved rounds, medians. A plain loop that
// writes the same files the same way on both shows what the file server itself costs.
//
//   share_e2e [--rounds N] [--smoke]     (TAVIMO_WORKSTATIONS: the fixture's folder)
// Exits 77 when no fixture runs.
#include <cstdio>
#include <string>

#include "send_to_all.hh"
#include "stress/gluster_office.hh"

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
  auto m = interleaved(
      rounds, {[&] { return send_all(local, users); }, [&] { return send_all(remote, users); },
               [&] { return plain_loop(local, users, true); },
               [&] { return plain_loop(remote, users, true); }});
  const std::string n = count(users);
  row("send to `*`, " + n + " users, on a GlusterFS file server (caches off)", format_seconds(m[1]),
      "the same send on local disk: " + format_seconds(m[0]), m[1] / m[0], "3x");
  row("C loop, same files, on the GlusterFS file server", format_seconds(m[3]),
      "the same loop on local disk: " + format_seconds(m[2]), m[3] / m[2], "");
  remove_root(root);
  return 0;
}
