// init, check, reindex, pack: the post office as a whole.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "admin/commands.hh"
#include "directory/case_twin_check.hh"
#include "directory/deliver_check.hh"
#include "directory/file_server_check.hh"
#include "directory/hidden_leftovers.hh"
#include "directory/office_group.hh"
#include "runtime/os/env.hh"

namespace tavimo::admin {

int init(PostOffice& po, const Args& args) {
  const std::optional<std::string> group = args.value("--group");
  po.init(group.value_or(""));
  if (!group) {
    std::printf("created an empty post office in %s\n", args.where().c_str());
    return 0;
  }
  std::printf("created an empty post office in %s for the group %s\n", args.where().c_str(),
              group->c_str());
  return 0;
}

namespace {

// Users that mail and transfers skip: a record entered in the program and left before its
// mail directory was typed has none. A user may be meant to only send, so this is no fault.
std::vector<std::string> no_mail_directory_findings(const Args& args,
                                                    const std::vector<UserRow>& users) {
  // The fix names a folder beside the others' mail directories.
  std::string beside = "/WHOLE/PATH/";
  for (const UserRow& u : users) {
    const size_t cut = u.maildir.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) {
      beside = u.maildir.substr(0, cut + 1);
      break;
    }
  }
  std::vector<std::string> out;
  for (const UserRow& u : users) {
    if (!u.maildir.empty()) continue;
    // In the case of the folder it goes into.
    const bool lower_case = std::any_of(beside.begin(), beside.end(), [](char c) {
      return std::islower(static_cast<unsigned char>(c));
    });
    std::string lower = u.name;
    if (lower_case)
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(u.name + " has no mail directory: mail and files sent to " + u.name +
                  " are not delivered; give one with tavimo-admin --dir " + args.where() +
                  " modify " + u.name + " --maildir " + beside + lower + ", or remove the user");
  }
  return out;
}

}  // namespace

int check(PostOffice& po, const Args& args) {
  args.want(0, "");
  auto damage = po.check();
  for (const auto& d : damage) std::fprintf(stderr, "tavimo-admin: %s\n", d.c_str());
  if (damage.empty()) std::printf("table and index are sound\n");
  bool exposed = false;
  auto rights = po.check_rights(&exposed);
  for (const auto& r : rights) std::printf("%s\n", r.c_str());
  std::vector<std::string> twins, agent, no_dir, leftovers;
  if (damage.empty()) {
    ProgressScope shown(po.progress());
    po.progress().begin("looking for case twins of mail directories", 0);
    const std::vector<UserRow> users = po.list();
    twins = case_twin_findings(Env::posix(), args.dir, users);
    agent = deliver_findings(Env::posix(), args.dir, users);
    no_dir = no_mail_directory_findings(args, users);
    leftovers = hidden_leftover_findings(Env::posix(), args.dir, users);
  }
  for (const auto& t : twins) std::fprintf(stderr, "tavimo-admin: %s\n", t.c_str());
  for (const auto& a : agent) std::printf("%s\n", a.c_str());
  if (rights.empty() && twins.empty() && agent.empty()) std::printf("no risky rights found\n");
  for (const auto& d : no_dir) std::printf("%s\n", d.c_str());
  for (const auto& l : leftovers) std::printf("%s\n", l.c_str());
  const FileServerReport server = file_server_report(Env::posix(), args.dir);
  for (const auto& l : server.lines) std::printf("%s\n", l.c_str());
  for (const auto& f : server.faults) std::fprintf(stderr, "tavimo-admin: %s\n", f.c_str());
  return !damage.empty() || exposed || !twins.empty() || !agent.empty() || !server.faults.empty()
             ? 1
             : 0;
}

int reindex(PostOffice& po, const Args& args) {
  args.want(0, "");
  po.reindex();
  std::printf("rebuilt the index\n");
  return 0;
}

int pack(PostOffice& po, const Args& args) {
  args.want(0, "");
  po.pack();
  std::printf("packed the table\n");
  return 0;
}

}  // namespace tavimo::admin
