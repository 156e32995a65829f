// tavimo-admin: the administrator's tool for the post office.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "directory/case_twin_check.hh"
#include "directory/office_group.hh"
#include "directory/postoffice.hh"
#include "runtime/env.hh"
#include "runtime/errors.hh"

namespace {

const char kUsage[] =
    "Usage: tavimo-admin [--dir DIR] [--no-wait] COMMAND [ARGUMENTS]\n"
    "\n"
    "Creates and maintains a Tavimo post office: the user table MAILDATA.DBF and its\n"
    "index MAILUSER.NTX in the folder DIR (default: the current directory).\n"
    "\n"
    "Commands:\n"
    "  init [DIR] [--group G]  create an empty post office (never overwrites a table);\n"
    "                          --group G gives folder, table and index to group G\n"
    "                          (table and index 0664, folder setgid 2775)\n"
    "  add NAME [OPTIONS]      add a user and create the mail directory when missing:\n"
    "      --maildir D         the mail directory, a whole path (also --dir D after add)\n"
    "      --command C         the notification command run after delivery\n"
    "      --fullname F  --location L  --phone P\n"
    "      --groups G          group letters A to Z\n"
    "  mkdir NAME              create the mail directory that the table names for NAME\n"
    "  list                    list the users in name order\n"
    "  export                  write the users as CSV to standard output\n"
    "  import FILE             add the users of a CSV file (- for standard input);\n"
    "                          every row is checked first, a bad file changes nothing\n"
    "  check                   report every damage of table and index\n"
    "  reindex                 rebuild the index (waits for exclusive use)\n"
    "  pack                    remove deleted records, rebuild the index (waits likewise)\n"
    "\n"
    "Options:\n"
    "  --dir DIR               the post office folder\n"
    "  --no-wait               fail at once when other programs keep the table in use\n"
    "  --help                  show this text\n"
    "  --version               show the version\n";

struct Usage {
  std::string message;
};

// "--opt value" or "--opt=value".
bool take_option(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value) {
  const std::string& a = args[*i];
  if (a == name) {
    if (*i + 1 >= args.size()) throw Usage{name + " needs a value"};
    *value = args[++*i];
    return true;
  }
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

void warn(const std::string& line) {
  std::fprintf(stderr, "tavimo-admin: warning: %s\n", line.c_str());
}

// init: the empty post office, shared with a group when asked.
void run_init(tavimo::Env& env, tavimo::PostOffice& po, const std::string& dir,
              const std::string& group) {
  po.init();
  if (!group.empty()) tavimo::share_office_with_group(env, dir, group);
  std::string where = dir.empty() ? "." : dir;
  if (group.empty()) {
    std::printf("created an empty post office in %s\n", where.c_str());
  } else {
    std::printf("created an empty post office in %s for the group %s\n", where.c_str(),
                group.c_str());
  }
}

// mkdir: a user who was entered without one gets the mail directory the table names.
void run_mkdir(tavimo::PostOffice& po, const std::string& name) {
  std::string host = po.make_user_mail_dir(name);
  std::printf("mail directory %s\n", host.c_str());
}

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

int run(const std::vector<std::string>& args) {
  tavimo::Env& env = tavimo::Env::posix();
  std::string dir;
  bool wait = true;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("tavimo-admin %s\n", TAVIMO_VERSION);
      return 0;
    }
    if (a == "--no-wait") {
      wait = false;
    } else if (take_option(args, &i, "--dir", &dir)) {
      if (dir.empty()) throw Usage{"--dir needs a folder"};
    } else if (a.rfind("-", 0) == 0 && a != "-") {
      throw Usage{"unknown option " + a};
    } else {
      break;
    }
  }
  if (i >= args.size()) throw Usage{"no command given"};
  std::string command = args[i++];
  std::vector<std::string> positional;
  tavimo::UserRow row;
  std::string group;
  bool is_add = command == "add";
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--no-wait") {
      wait = false;
      continue;
    }
    if (is_add && (take_option(args, &i, "--maildir", &row.maildir) ||
                   take_option(args, &i, "--dir", &row.maildir) ||
                   take_option(args, &i, "--command", &row.command) ||
                   take_option(args, &i, "--fullname", &row.fullname) ||
                   take_option(args, &i, "--location", &row.location) ||
                   take_option(args, &i, "--phone", &row.phone) ||
                   take_option(args, &i, "--groups", &row.groups))) {
      continue;
    }
    if (command == "init" && take_option(args, &i, "--group", &group)) {
      if (group.empty()) throw Usage{"--group needs a group"};
      continue;
    }
    if (a.rfind("--", 0) == 0) throw Usage{"unknown option " + a + " for " + command};
    positional.push_back(a);
  }
  auto want = [&](size_t n, const char* what) {
    if (positional.size() != n) {
      throw Usage{command + (n == 0 ? " takes no arguments" : std::string(" needs ") + what)};
    }
  };

  if (command == "init") {
    if (positional.size() > 1) throw Usage{"init takes one folder"};
    if (positional.size() == 1) dir = positional[0];
  }
  tavimo::PostOffice po(env, dir);
  po.set_wait(wait, [](const std::string& notice) {
    std::fprintf(stderr, "tavimo-admin: %s\n", notice.c_str());
  });
  po.set_warnings(warn);

  if (command == "init") {
    run_init(env, po, dir, group);
  } else if (command == "mkdir") {
    want(1, "one NAME");
    run_mkdir(po, positional[0]);
  } else if (command == "add") {
    want(1, "one NAME");
    row.name = positional[0];
    tavimo::UserRow stored = po.add(row);
    if (stored.maildir_host.empty()) {
      std::printf("added %s (no mail directory)\n", stored.name.c_str());
    } else {
      std::printf("added %s, mail directory %s\n", stored.name.c_str(),
                  stored.maildir_host.c_str());
    }
  } else if (command == "list") {
    want(0, "");
    auto users = po.list();
    std::printf("%s %s %s %s\n", pad("NAME", 16).c_str(), pad("GROUPS", 8).c_str(),
                pad("FULLNAME", 24).c_str(), "MAILDIR");
    for (const auto& u : users) {
      std::printf("%s %s %s %s\n", pad(u.name, 16).c_str(), pad(u.groups, 8).c_str(),
                  pad(u.fullname, 24).c_str(), u.maildir.c_str());
    }
    std::printf("%zu users\n", users.size());
  } else if (command == "export") {
    want(0, "");
    std::string csv = po.export_csv();
    std::fwrite(csv.data(), 1, csv.size(), stdout);
  } else if (command == "import") {
    want(1, "one FILE");
    std::string text;
    if (positional[0] == "-") {
      std::ostringstream ss;
      ss << std::cin.rdbuf();
      text = ss.str();
    } else {
      std::ifstream f(positional[0], std::ios::binary);
      if (!f) {
        throw tavimo::AdminError("cannot read " + positional[0] + ": " + std::strerror(errno));
      }
      std::ostringstream ss;
      ss << f.rdbuf();
      text = ss.str();
    }
    int n = po.import_csv(text);
    std::printf("imported %d users\n", n);
  } else if (command == "check") {
    want(0, "");
    auto damage = po.check();
    for (const auto& d : damage) std::fprintf(stderr, "tavimo-admin: %s\n", d.c_str());
    if (!damage.empty()) return 1;
    std::printf("table and index are sound\n");
    auto twins = tavimo::case_twin_findings(env, dir, po.list());
    for (const auto& t : twins) std::fprintf(stderr, "tavimo-admin: %s\n", t.c_str());
    if (!twins.empty()) return 1;
  } else if (command == "reindex") {
    want(0, "");
    po.reindex();
    std::printf("rebuilt the index\n");
  } else if (command == "pack") {
    want(0, "");
    po.pack();
    std::printf("packed the table\n");
  } else {
    throw Usage{"unknown command " + command};
  }
  if (std::fflush(stdout) != 0) {
    throw tavimo::AdminError(std::string("cannot write the output: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const Usage& u) {
    std::fprintf(stderr, "tavimo-admin: %s (see tavimo-admin --help)\n", u.message.c_str());
    return 2;
  } catch (const tavimo::AdminError& e) {
    std::fprintf(stderr, "tavimo-admin: %s\n", e.what());
    return 1;
  } catch (const tavimo::ProgramEnd& e) {
    std::fprintf(stderr, "%s\n", e.message.empty() ? "tavimo-admin: stopped" : e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavimo-admin: %s\n", e.what());
    return 1;
  }
}
