/*
 * Settles which settings file the session uses, moves the process into the post-office folder and
 * checks that a user table is there. need_user_table reports on the current folder, so it belongs
 * after enter_post_office. Both give up by throwing ProgramEnd.
 */
#include "session/post_office.hh"

#include <cerrno>
#include <cstring>

#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "runtime/runtime.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

void enter_post_office(Session& s, const std::string& office) {
  Env& env = s.rt.env;
  // Read before change_dir, after which the starting folder could no longer be asked for.
  const std::string start = env.current_dir();
  // The post-office folder is shared and usually not writable by its users; their settings
  // are their own.
  std::string settings_dir = start;
  const std::string home = env.getenv("HOME");
  // Started in an unwritable /office with a writable HOME of /home/ann, the file is
  // /home/ann/mailback.mem and the fallback /office/mailback.mem. If HOME is no use either, the
  // starting folder stays and no fallback is set.
  if ((start.empty() || !env.can_write_dir(start)) && !home.empty() && env.can_write_dir(home))
    settings_dir = home;
  if (!settings_dir.empty()) s.settings_file = in_folder(settings_dir, "mailback.mem");
  if (settings_dir != start && !start.empty())
    s.settings_fallback = in_folder(start, "mailback.mem");

  const bool from_option = !office.empty();
  const std::string dir = from_option ? office : env.getenv(kOfficeVariable);
  if (dir.empty()) return;
  if (!env.change_dir(dir)) {
    // Saved first, because building the message may change errno.
    const int e = errno;
    throw ProgramEnd{1, "tavimo: cannot enter the post-office folder " + dir + " (named by " +
                            (from_option ? std::string("--office") : std::string(kOfficeVariable)) +
                            "): " + std::strerror(e)};
  }
}

void need_user_table(Session& s) {
  Runtime& rt = s.rt;
  // Anything under the name is a table that cannot be opened, which the open error reports.
  std::string host;
  // A name that host_path refuses also returns here; only a path known to be missing ends the
  // program.
  if (!rt.files.host_path("MAILDATA.DBF", &host) ||
      rt.env.stat(host).kind != FileInfo::Kind::kMissing)
    return;
  std::string here = rt.env.current_dir();
  if (here.empty()) here = "the current folder";
  throw ProgramEnd{1, "tavimo: " + here +
                          " holds no user table MAILDATA.DBF, so it is no post office; start "
                          "tavimo in the post-office folder or name it with " +
                          kOfficeVariable + "=DIR or --office DIR"};
}

}  // namespace tavimo
