// tavimo-admin: the administrator's tool for the post office.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/commands.hh"
#include "directory/postoffice.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/term/progress_line.hh"

namespace {

using tavimo::admin::Args;
using tavimo::admin::Usage;

const char kUsage[] =
    "Usage: tavimo-admin [--dir DIR] [--no-wait | --wait SECONDS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Creates and maintains a Tavimo post office: the user table MAILDATA.DBF and its\n"
    "index MAILUSER.NTX in the folder DIR (default: the current directory).\n"
    "\n"
    "Commands:\n"
    "  init [DIR] [--group G]  create an empty post office (never overwrites a table);\n"
    "                          --group G gives folder, table and index to group G\n"
    "                          (table and index 0664, folder setgid 2775)\n"
    "  add NAME [FIELDS]       add a user and create the mail directory when missing\n"
    "      --owner ACCOUNT     the account the mail directory belongs to (default: the\n"
    "                          account named like the user); only it reads the mail\n"
    "  modify NAME FIELDS      change the fields given of a user (--name renames)\n"
    "  remove NAME             delete a user (pack frees the place)\n"
    "      fields: --maildir D, a whole path (also --dir D after add or modify)\n"
    "              --command C\n"
    "              --fullname F  --location L  --phone P  --groups G (letters A to Z)\n"
    "  list                    list the users in name order\n"
    "  export                  write the users as CSV (UTF-8) to standard output\n"
    "  import FILE             add the users of a CSV file (- for standard input);\n"
    "                          every row is checked first, a bad file changes nothing;\n"
    "                          an OWNER column names the account of each mail directory\n"
    "  protect NAME [--owner ACCOUNT]\n"
    "                          give the mail directory of NAME (and the mail in it) to\n"
    "                          its owner with private rights, creating it when missing\n"
    "  check                   report every damage of table and index, every right that\n"
    "                          lets others read or capture mail, and every user without a\n"
    "                          mail directory, with its fix\n"
    "  reindex                 rebuild the index; needs every user out of the program and\n"
    "                          waits for that, naming who has the table open\n"
    "  pack                    remove deleted records, rebuild the index (waits likewise)\n"
    "  export-mail NAME --mbox FILE | --maildir DIR\n"
    "                          write every message of the user's mail directory, new and\n"
    "                          old, as one mbox file (mboxrd; FILE must not exist or be\n"
    "                          empty) or into a Maildir (DIR missing or empty), for other\n"
    "                          mail readers; the mail directory is not changed\n"
    "  import-mail NAME FILE|DIR\n"
    "                          add the messages of an mbox file or a Maildir to the user's\n"
    "                          mail directory: unread ones as new mail, read ones as old\n"
    "                          mail (MDDSSSSS.OLD); each arrives whole or not at all\n"
    "\n"
    "Options:\n"
    "  --dir DIR               the post office folder\n"
    "  --no-wait               fail at once when other programs keep the table in use\n"
    "  --wait SECONDS          wait at most that long for them, then fail\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (one line on standard error), 2 usage error.\n";

using Run = int (*)(tavimo::PostOffice&, const Args&);

// One entry of the table that run() searches by name. Options without a value, such as --no-wait,
// are handled in run() itself and are not listed here.
struct Command {
  const char* name;
  std::vector<std::string> options;  // the options that take a value
  Run run;
};

// run() recognises the commands that take user fields by finding --fullname among their options,
// so that entry also decides what --dir means after the command.
const std::vector<std::string> kFieldOptions = {"--maildir",  "--command", "--fullname",
                                                "--location", "--phone",   "--groups"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Command>& commands() {
  namespace a = tavimo::admin;
  // Static, so the pointer run() takes to an entry stays valid, and built on the first call, when
  // kFieldOptions already exists.
  static const std::vector<Command> all = {
      {"init", {"--group"}, a::init},
      {"add", with({"--owner"}, kFieldOptions), a::add},
      {"modify", with({"--name"}, kFieldOptions), a::modify},
      {"remove", {}, a::remove},
      {"list", {}, a::list},
      {"export", {}, a::export_users},
      {"import", {}, a::import_users},
      {"check", {}, a::check},
      {"protect", {"--owner"}, a::protect},
      {"reindex", {}, a::reindex},
      {"pack", {}, a::pack},
      {"export-mail", {"--mbox", "--maildir"}, a::export_mail},
      {"import-mail", {}, a::import_mail},
  };
  return all;
}

// "--opt value" or "--opt=value".
bool take_option(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value) {
  const std::string& a = args[*i];
  // In the two-argument form *i is left on the value, so the caller's ++i moves past both. The
  // next argument is taken whatever it looks like: "--dir --no-wait" sets the folder to
  // "--no-wait".
  if (a == name) {
    if (*i + 1 >= args.size()) throw Usage{name + " needs a value"};
    *value = args[++*i];
    return true;
  }
  // The "=" is part of the comparison, so "--groups=A" does not match --group. Only the first "="
  // splits: "--command=a=b" gives "a=b". The value may be empty, which callers check where it
  // matters.
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// The SECONDS of --wait: a whole number.
int wait_seconds(const std::string& value) {
  if (value.empty() || value.size() > 6 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Usage{"--wait needs a number of seconds"};
  return std::stoi(value);
}

int run(const std::vector<std::string>& argv) {
  tavimo::Env& env = tavimo::Env::posix();
  Args args;
  bool wait = true;
  int wait_limit = -1;  // seconds; none
  std::string value;
  size_t i = 0;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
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
    } else if (take_option(argv, &i, "--wait", &value)) {
      wait_limit = wait_seconds(value);
    } else if (take_option(argv, &i, "--dir", &args.dir)) {
      if (args.dir.empty()) throw Usage{"--dir needs a folder"};
    } else if (a.rfind("-", 0) == 0 && a != "-") {
      throw Usage{"unknown option " + a};
    } else {
      break;
    }
  }
  if (i >= argv.size()) throw Usage{"no command given"};
  args.command = argv[i++];
  const Command* command = nullptr;
  for (const auto& c : commands()) {
    if (args.command == c.name) command = &c;
  }
  if (command == nullptr) throw Usage{"unknown command " + args.command};
  // The commands that take the user fields (add, modify).
  const bool has_maildir = std::find(command->options.begin(), command->options.end(),
                                     "--fullname") != command->options.end();
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--no-wait") {
      wait = false;
      continue;
    }
    if (take_option(argv, &i, "--wait", &value)) {
      wait_limit = wait_seconds(value);
      continue;
    }
    bool taken = false;
    // After add and modify, --dir names the mail directory.
    if (has_maildir && take_option(argv, &i, "--dir", &value)) {
      args.values["--maildir"] = value;
      taken = true;
    }
    for (const auto& o : command->options) {
      if (!taken && take_option(argv, &i, o, &value)) {
        args.values[o] = value;
        taken = true;
      }
    }
    if (taken && a.rfind("--owner", 0) == 0 && args.values["--owner"].empty()) {
      throw Usage{"--owner needs an account"};
    }
    if (taken && (a == "--group" || a.rfind("--group=", 0) == 0) &&
        args.values["--group"].empty()) {
      throw Usage{"--group needs a group"};
    }
    if (taken) continue;
    if (a.rfind("--", 0) == 0) throw Usage{"unknown option " + a + " for " + args.command};
    args.positional.push_back(a);
  }
  if (args.command == "init") {
    if (args.positional.size() > 1) throw Usage{"init takes one folder"};
    if (args.positional.size() == 1) args.dir = args.positional[0];
  }
  tavimo::PostOffice po(env, args.dir);
  tavimo::ProgressLine progress(env);
  po.set_progress(progress);
  po.set_wait(wait, [&progress](const std::string& notice) {
    progress.clear();
    std::fprintf(stderr, "tavimo-admin: %s\n", notice.c_str());
  });
  if (wait_limit >= 0) po.set_wait_limit(wait_limit * 1000);
  po.set_warnings([&progress](const std::string& line) {
    progress.clear();
    std::fprintf(stderr, "tavimo-admin: warning: %s\n", line.c_str());
  });
  int status = command->run(po, args);
  if (std::fflush(stdout) != 0) {
    throw tavimo::AdminError(std::string("cannot write the output: ") + std::strerror(errno));
  }
  return status;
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
    // Several faults found in one run (an import's bad rows) come one to a line.
    const std::string text = e.what();
    for (size_t from = 0; from <= text.size();) {
      size_t end = std::min(text.find('\n', from), text.size());
      std::fprintf(stderr, "tavimo-admin: %s\n", text.substr(from, end - from).c_str());
      from = end + 1;
    }
    return 1;
  } catch (const tavimo::ProgramEnd& e) {
    std::fprintf(stderr, "%s\n", e.message.empty() ? "tavimo-admin: stopped" : e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavimo-admin: %s\n", e.what());
    return 1;
  }
}
