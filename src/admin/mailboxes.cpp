// export-mail, import-mail: a user's mail out to an mbox or Maildir, and back in.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin/commands.hh"
#include "directory/mail_domains.hh"
#include "directory/mail_rights.hh"
#include "directory/office_config.hh"
#include "mail/inbound_message.hh"
#include "mail/mail_export.hh"
#include "mail/mail_import.hh"
#include "mail/msgfiles.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "send/sendone.hh"

namespace tavimo::admin {

namespace {

// The post office's settings, for the addresses that stand for its users.
OfficeConfig office_config(Env& env, const Args& args) {
  OfficeConfig config;
  std::string error;
  if (!read_office_config(env, args.dir, &config, &error)) throw AdminError(error);
  return config;
}

// Unread mail goes in as .NEW; read mail as old mail under a name of the same form with
// this extension, so that the browser lists it (it shows names of up to 12 characters).
constexpr const char* kOldMailExt = ".OLD";

// Publishes one converted message under the first free name from `when` on, stepping a
// second at a time: a name taken is never a reason to wait. The file's time becomes the
// message's. false with `error` when it cannot be written.
bool publish(Files& files, const std::string& maildir, const std::string& text, int64_t when,
             bool unread, std::string* error) {
  Env& env = files.env();
  // A day's names are 86,401 seconds; further than that, everything is taken.
  for (int step = 0; step < 86401 * 2; ++step) {
    const LocalTime t = env.local_time(when + step);
    std::string path;
    if (deliver_copy(files, maildir, text, t, &path, unread ? ".NEW" : kOldMailExt)) {
      const std::string host = files.host(path);
      int fd = open_regular(env, host);
      if (fd >= 0) {
        env.set_mtime(fd, when * 1000000000LL);
        env.close(fd);
      }
      return true;
    }
    if (errno != EEXIST) {
      *error = "cannot write " + files.host(path) + ": " + std::strerror(errno);
      return false;
    }
  }
  *error = "no free name left in " + maildir;
  return false;
}

}  // namespace

int export_mail(PostOffice& po, const Args& args) {
  args.want(1, "one NAME (and --mbox FILE or --maildir DIR)");
  const std::optional<std::string> mbox = args.value("--mbox");
  const std::optional<std::string> maildir = args.value("--maildir");
  if (mbox.has_value() == maildir.has_value()) {
    throw Usage{"export-mail needs either --mbox FILE or --maildir DIR"};
  }
  if ((mbox && mbox->empty()) || (maildir && maildir->empty())) {
    throw Usage{"export-mail needs a FILE or DIR to write"};
  }
  Env& env = Env::posix();
  ExportContext context;
  const std::string host = po.mail_dir_of(args.positional[0], &context.mailbox_name);
  context.config = office_config(env, args);
  context.domains = mail_domains(env, context.config);
  ExportCounts counts;
  std::string error;
  const bool ok = mbox ? export_to_mbox(env, host, context, *mbox, &counts, &error)
                       : export_to_maildir(env, host, context, *maildir, &counts, &error);
  if (!ok) throw AdminError(error);
  std::printf("exported %d messages (%d unread) of %s to %s\n", counts.messages, counts.unread,
              context.mailbox_name.c_str(), mbox ? mbox->c_str() : maildir->c_str());
  return 0;
}

int import_mail(PostOffice& po, const Args& args) {
  args.want(2, "NAME and FILE or DIR");
  Env& env = Env::posix();
  std::string name;
  const std::string host = po.mail_dir_of(args.positional[0], &name);
  const std::string& source = args.positional[1];
  std::vector<std::string> names;
  for (const UserRow& u : po.list()) names.push_back(u.name);
  const OfficeConfig config = office_config(env, args);
  const OfficeSenders senders(names, mail_domains(env, config), config);

  StopGapErrors quiet;
  ErrorHandler* handler = &quiet;
  Files files(env, handler);
  int imported = 0, unread = 0, number = 0, refused = 0;
  std::string error, write_error;
  const bool read = read_mailbox(
      env, source,
      [&](MailboxMessage& m) {
        ++number;
        InboundMessage in;
        std::string why;
        if (!convert_inbound(m.raw, &in, &why)) {
          std::fprintf(stderr, "tavimo-admin: message %d of %s left out: %s\n", number,
                       source.c_str(), why.c_str());
          ++refused;
          return true;
        }
        const int64_t when = in.date > 0 ? in.date : env.epoch_ns() / 1000000000LL;
        const std::string sender = senders.from_line(in.sender);
        const std::string text =
            inbound_header_lines(sender, name, env.local_time(when)) + in.readable;
        if (!publish(files, host, text, when, !m.seen, &write_error)) return false;
        ++imported;
        if (!m.seen) ++unread;
        return true;
      },
      &error);
  if (!read) throw AdminError(error);
  if (!write_error.empty()) {
    throw AdminError(write_error + " (" + std::to_string(imported) +
                     " messages were imported before)");
  }
  std::printf("imported %d messages (%d unread) into the mail directory %s of %s\n", imported,
              unread, host.c_str(), name.c_str());
  if (refused > 0) {
    std::fprintf(stderr, "tavimo-admin: %d messages were not messages and were left out\n",
                 refused);
    return 1;
  }
  return 0;
}

}  // namespace tavimo::admin
