// add, modify, remove: one user at a time.
#include <cstdio>

#include "admin/commands.hh"
#include "runtime/text/codepage.hh"

namespace tavimo::admin {

int add(PostOffice& po, const Args& args) {
  args.want(1, "one NAME");
  // Options that were not given become empty strings in the row. The messages below use the row
  // po.add returns, not this one, so they show what was stored.
  UserRow row;
  row.name = args.positional[0];
  row.maildir = args.value("--maildir").value_or("");
  row.command = args.value("--command").value_or("");
  row.fullname = args.value("--fullname").value_or("");
  row.location = args.value("--location").value_or("");
  row.phone = args.value("--phone").value_or("");
  row.groups = args.value("--groups").value_or("");
  row.owner = args.value("--owner").value_or("");
  UserRow stored = po.add(row);
  if (stored.maildir_host.empty()) {
    std::printf("added %s (no mail directory)\n", table_text_to_utf8(stored.name).c_str());
  } else {
    std::printf("added %s, mail directory %s\n", table_text_to_utf8(stored.name).c_str(),
                stored.maildir_host.c_str());
  }
  return 0;
}

int modify(PostOffice& po, const Args& args) {
  args.want(1, "one NAME");
  // The optionals are passed on as they are, so a field that was not named stays distinct from one
  // given as an empty string.
  UserChange change;
  change.name = args.value("--name");
  change.maildir = args.value("--maildir");
  change.command = args.value("--command");
  change.fullname = args.value("--fullname");
  change.location = args.value("--location");
  change.phone = args.value("--phone");
  change.groups = args.value("--groups");
  // Tests presence, not content: an optional holding an empty string counts as a change, and only
  // a call that names no field at all is refused.
  if (!change.name && !change.maildir && !change.command && !change.fullname && !change.location &&
      !change.phone && !change.groups) {
    throw Usage{"modify needs at least one field to change (--name, --maildir, ...)"};
  }
  // The record is looked up under its present name, the positional argument; a new name travels in
  // change.name, and the message then shows the name as stored.
  UserRow stored = po.modify(args.positional[0], change);
  std::printf("changed %s\n", stored.name.c_str());
  if (!stored.maildir_host.empty()) {
    std::printf("mail directory %s\n", stored.maildir_host.c_str());
  }
  return 0;
}

int remove(PostOffice& po, const Args& args) {
  args.want(1, "one NAME");
  po.remove(args.positional[0]);
  std::printf("removed %s (tavimo-admin pack frees its place)\n", args.positional[0].c_str());
  return 0;
}

int protect(PostOffice& po, const Args& args) {
  args.want(1, "one NAME");
  // Without --owner, po.protect gets an empty owner. It returns the directory that the message
  // names.
  std::string host = po.protect(args.positional[0], args.value("--owner").value_or(""));
  std::printf("protected the mail directory %s\n", host.c_str());
  return 0;
}

}  // namespace tavimo::admin
