// The command line of tavimo-deliver, in the form the common delivery agents take:
//   tavimo-deliver [--office DIR] [-f SENDER] [-a ADDRESS] [--size-limit SIZE]
//                  [--deadline SECONDS] [--no-notify] [--] NAME...
//   tavimo-deliver --lmtp [--office DIR] [--size-limit SIZE] [--deadline SECONDS]
//                  [--timeout SECONDS] [--no-notify]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavimo::deliver {

struct Options {
  std::string office;                  // "" for TAVIMO_OFFICE, else the current folder
  std::optional<std::string> sender;   // -f: the envelope sender ("" or "<>" for a bounce)
  std::vector<std::string> addresses;  // -a: the address each NAME was reached by
  std::optional<uint64_t> size_limit;  // bytes; only ever lowers the office's limit
  int deadline_seconds = 300;          // lock waits and name retries, in all
  bool notify = true;
  bool lmtp = false;       // --lmtp: LMTP on standard input and output, no NAME
  int idle_seconds = 300;  // --timeout: how long an LMTP client may stay silent
  std::vector<std::string> names;
  bool help = false, version = false;
};

// Parses argv (without the program name). false with `*error` for a usage error.
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error);

extern const char kUsageText[];

}  // namespace tavimo::deliver
