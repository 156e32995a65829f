// Send to `*` end to end: the real program in a pseudo-terminal, from F10 until the delivery
// report asks for a key, against a loop in this process that writes the same files the same
// way (hidden temporary, write, fsync, publish without replacing). MAILDIR in the exact case
// and in upper case, at 1,000 and 10,000 users.
//
//   send_e2e [--rounds N] [--smoke]
#include <cstdio>
#include <string>

#include "send_to_all.hh"

int main(int argc, char** argv) {
  using namespace tavimo::bench;
  const bool smoke = arg_smoke(argc, argv);
  struct Size {
    int users, rounds;
  };
  std::vector<Size> sizes = smoke ? std::vector<Size>{{20, 1}}
                                  : std::vector<Size>{{1000, arg_rounds(argc, argv, 3)},
                                                      {10000, arg_rounds(argc, argv, 3)}};
  std::vector<double> exact_times, upper_times;
  for (const Size& size : sizes) {
    const std::string root = bench_root("send");
    const std::string exact = root + "/exact", upper_office = root + "/upper";
    build_office(exact, {size.users, true, false, 0});
    build_office(upper_office, {size.users, true, true, 0});
    auto times =
        interleaved_times(size.rounds, {[&] { return plain_loop(exact, size.users); },
                                        [&] { return send_all(exact, size.users); },
                                        [&] { return plain_loop(upper_office, size.users); },
                                        [&] { return send_all(upper_office, size.users); }});
    // One loop, one baseline: the fsync times of this disk vary from run to run far more
    // than the two offices differ, so the runs of both loops make its median.
    std::vector<double> loops = times[0];
    loops.insert(loops.end(), times[2].begin(), times[2].end());
    const std::vector<double> m{median(loops), median(times[1]), median(loops), median(times[3])};
    std::string n = count(size.users);
    row("send to `*`, " + n + " users, MAILDIR exact case", format_seconds(m[1]),
        "C loop, same files, fsync and no-replace publish (all its runs): " + format_seconds(m[0]),
        m[1] / m[0], size.users == 10000 ? "1.3x" : "");
    row("send to `*`, " + n + " users, MAILDIR upper case", format_seconds(m[3]),
        "the same loop (all its runs): " + format_seconds(m[2]), m[3] / m[2],
        size.users == 10000 ? "1.5x" : "");
    exact_times.push_back(m[1]);
    upper_times.push_back(m[3]);
    remove_root(root);
  }
  if (exact_times.size() == 2) {
    row("send to `*`, growth 1,000 to 10,000 users, exact case", format_seconds(exact_times[1]),
        "1,000 users: " + format_seconds(exact_times[0]), exact_times[1] / exact_times[0], "12x");
    row("send to `*`, growth 1,000 to 10,000 users, upper case", format_seconds(upper_times[1]),
        "1,000 users: " + format_seconds(upper_times[0]), upper_times[1] / upper_times[0], "12x");
  }
  return 0;
}
