#include "send/mail_copy.hh"

#include "directory/mail_rights.hh"
#include "mail/msgfiles.hh"
#include "runtime/os/remote_fs.hh"

namespace tavimo {

namespace {

// The copy has the rights of mail before it appears.
BeforePublish made_private(Files& files) {
  return [&files](int fd, const FileInfo& folder) {
    return make_mail_private(files.env(), fd, folder);
  };
}

}  // namespace

bool deliver_copy(Files& files, const std::string& maildir, const std::string& text,
                  const LocalTime& now, std::string* path, const std::string& ext) {
  *path = mail_path(maildir, MSGNAME(now, ext));
  // memowrit writes under a hidden name, flushes and links without replacing.
  return files.memowrit(*path, text, kMailFileMode, made_private(files));
}

bool stage_copy(Files& files, const std::string& maildir, const std::string& text,
                const LocalTime& now, Files::Staged* out, const std::string& ext) {
  return files.stage(mail_path(maildir, MSGNAME(now, ext)), text, kMailFileMode,
                     made_private(files), out);
}

LocalTime next_tick(Env& env, const LocalTime& since) {
  for (;;) {
    LocalTime t = env.now();
    if (t.seconds != since.seconds || t.day != since.day || t.month != since.month ||
        t.year != since.year)
      return t;
    env.sleep_ms(5);
  }
}

const char* const kServerNotAnswering = "The file server does not answer.";

std::string refused_path_reason(Files& files, const std::string& path, int error) {
  if (server_not_answering(error)) return kServerNotAnswering;
  std::string host, why;
  if (!files.host_path(path, &host, &why))
    return server_not_answering(errno) ? kServerNotAnswering : why + ".";
  // A mail directory that was never made: say which, as no retry can help until it is.
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "";
  const std::string folder = host.substr(0, slash);
  if (files.env().stat(folder).kind == FileInfo::Kind::kMissing)
    return server_not_answering(errno) ? kServerNotAnswering
                                       : "The folder " + folder + " does not exist.";
  return "";
}

}  // namespace tavimo
