#include "deliver/options.hh"

#include <cstdlib>

#include "directory/office_config.hh"

namespace tavimo::deliver {

const char kUsageText[] =
    "Usage: tavimo-deliver [--office DIR] [-f SENDER] [-a ADDRESS] [--size-limit SIZE]\n"
    "                      [--deadline SECONDS] [--no-notify] [--] NAME...\n"
    "       tavimo-deliver --lmtp [--office DIR] [--size-limit SIZE]\n"
    "                      [--deadline SECONDS] [--timeout SECONDS] [--no-notify]\n"
    "\n"
    "Delivers the message on standard input (RFC 5322; a leading \"From \" line is\n"
    "dropped) to the Tavimo users NAME..., as a sender's copy is written, and runs each\n"
    "recipient's notification command. Meant to be run by a mail server.\n"
    "\n"
    "  --office DIR        the post office folder (default: $TAVIMO_OFFICE, else the\n"
    "                      current directory)\n"
    "  -f SENDER           the envelope sender; shown as the user's mail name when it\n"
    "                      is a user of this post office\n"
    "  -a ADDRESS          the address the message was sent to (once, or once per NAME);\n"
    "                      tavimo.conf may map it to a NAME with an alias line\n"
    "  --size-limit SIZE   refuse larger messages (K, M or G; never above the office's\n"
    "                      deliver-size-limit, 25M unless set)\n"
    "  --deadline SECONDS  give up waiting for locks after this long (default 300)\n"
    "  --no-notify         do not run the recipients' notification commands\n"
    "  --lmtp              speak LMTP (RFC 2033) on standard input and output: many\n"
    "                      messages, one reply per recipient\n"
    "  --timeout SECONDS   close an LMTP connection silent this long (default 300)\n"
    "  --help, --version\n"
    "\n"
    "Exit status (sysexits.h): 0 delivered to every NAME; 64 usage error; 65 not a\n"
    "message, too large, or a mail loop; 67 no such user; 75 try again later (nothing\n"
    "was delivered).\n";

bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  *out = Options{};
  bool names_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (names_only || a.empty() || a[0] != '-') {
      out->names.push_back(a);
      continue;
    }
    if (a == "--") {
      names_only = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out->help = true;
      return true;
    }
    if (a == "--version") {
      out->version = true;
      return true;
    }
    if (a == "--no-notify") {
      out->notify = false;
      continue;
    }
    if (a == "--lmtp") {
      out->lmtp = true;
      continue;
    }
    // Options with a value: "-f VALUE", "-fVALUE", "--office VALUE", "--office=VALUE".
    std::string name = a, value;
    bool have = false;
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      have = true;
    } else if (a.size() > 2 && a[1] != '-') {
      name = a.substr(0, 2);
      value = a.substr(2);
      have = true;
    }
    if (name != "-f" && name != "-a" && name != "--office" && name != "--size-limit" &&
        name != "--deadline" && name != "--timeout") {
      *error = "unknown option " + a;
      return false;
    }
    if (!have) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "-f") {
      out->sender = value;
    } else if (name == "-a") {
      out->addresses.push_back(value);
    } else if (name == "--office") {
      if (value.empty()) {
        *error = "--office needs a folder";
        return false;
      }
      out->office = value;
    } else if (name == "--size-limit") {
      uint64_t v = 0;
      if (!parse_size_setting(value, &v)) {
        *error = "--size-limit takes a number of bytes, optionally followed by K, M or G";
        return false;
      }
      out->size_limit = v;
    } else {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 1 || v > 3600) {
        *error = name + " takes a number of seconds from 1 to 3600";
        return false;
      }
      (name == "--deadline" ? out->deadline_seconds : out->idle_seconds) = static_cast<int>(v);
    }
  }
  if (out->lmtp) {
    if (!out->names.empty() || !out->addresses.empty() || out->sender) {
      *error = "--lmtp takes the recipients and the sender from the client, not NAME, -a or -f";
      return false;
    }
    return true;
  }
  if (out->names.empty()) {
    *error = "no NAME given";
    return false;
  }
  if (out->addresses.size() > 1 && out->addresses.size() != out->names.size()) {
    *error = "-a is given once, or once for each NAME";
    return false;
  }
  return true;
}

}  // namespace tavimo::deliver
