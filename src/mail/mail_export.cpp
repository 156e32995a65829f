#include "mail/mail_export.hh"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "mail/maildir.hh"
#include "mail/mbox.hh"
#include "mail/take_in.hh"
#include "runtime/os/files.hh"

namespace tavimo {

namespace {

// Call it directly after the failing operation, since it describes whatever errno holds at that
// moment.
std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Reads the entries one by one into MailFiles; the owner's account is looked up once per uid.
class MailReader {
 public:
  MailReader(Env& env, std::string dir) : env_(env), dir_(std::move(dir)) {}

  bool read(const MailDirEntry& e, MailFile* out, std::string* error) {
    out->name = e.name;
    out->mtime = e.mtime;
    out->is_new = dos_match("????????.NEW", e.name);
    out->owner_account = writer(e);
    if (!read_regular_file(env_, join(dir_, e.name), &out->bytes)) {
      *error = failed("cannot read " + join(dir_, e.name));
      return false;
    }
    return true;
  }

 private:
  static std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
  }
  // The account that wrote the entry: its owner, or for a file the mail directory's own
  // account took in, the writer noted then (an account name, nothing else).
  std::string writer(const MailDirEntry& e) {
    if (dir_uid_ < 0) dir_uid_ = static_cast<int64_t>(env_.stat(dir_).uid);
    std::string noted;
    if (static_cast<int64_t>(e.uid) == dir_uid_ &&
        env_.get_note(join(dir_, e.name), kWriterAttribute, &noted) && !noted.empty() &&
        std::all_of(noted.begin(), noted.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        }))
      return noted;
    return account(e.uid);
  }
  std::string account(uint32_t uid) {
    auto it = accounts_.find(uid);
    if (it != accounts_.end()) return it->second;
    Account a;
    std::string name = env_.account_of(uid, &a) ? a.name : "";
    accounts_.emplace(uid, name);
    return name;
  }
  Env& env_;
  std::string dir_;
  int64_t dir_uid_ = -1;  // the mail directory's owner, once looked up
  std::map<uint32_t, std::string> accounts_;
};

// Closes the descriptor at the end of the scope; a negative fd means there is none. It must not be
// copied, as both copies would close the same descriptor.
struct Descriptor {
  Env& env;
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) env.close(fd);
  }
};

}  // namespace

bool mail_directory_entries(Env& env, const std::string& maildir_host,
                            std::vector<MailDirEntry>* out, std::string* error) {
  out->clear();
  std::vector<std::string> names;
  if (!env.list_dir(maildir_host, &names)) {
    *error = failed("cannot list the mail directory " + maildir_host);
    return false;
  }
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.') continue;
    const FileInfo info = env.stat(maildir_host + "/" + n);
    // Empty files, folders and names that vanished since the listing are passed over without an
    // error.
    if (info.kind != FileInfo::Kind::kRegular || info.size == 0) continue;
    out->push_back({n, info.mtime, info.uid});
  }
  std::sort(out->begin(), out->end(), [](const MailDirEntry& a, const MailDirEntry& b) {
    // The name decides between equal times, so the same directory gives the same order on each
    // run.
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  return true;
}

bool export_to_mbox(Env& env, const std::string& maildir_host, const ExportContext& context,
                    const std::string& file, ExportCounts* counts, std::string* error) {
  *counts = {};
  std::vector<MailDirEntry> entries;
  if (!mail_directory_entries(env, maildir_host, &entries, error)) return false;

  bool created = true;
  // Exclusive creation comes first, so a file that appears at the last moment is noticed and not
  // overwritten. Mode 0600 keeps the mail private to its owner.
  Descriptor out{env, env.create_new(file, 0600)};
  if (out.fd < 0 && errno == EEXIST) {
    created = false;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a named
    // pipe. The check that follows uses the descriptor, so it describes the very file that will be
    // written.
    out.fd = env.open(file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const FileInfo info = out.fd >= 0 ? env.fstat(out.fd) : FileInfo{};
    if (info.kind != FileInfo::Kind::kRegular || info.size != 0) {
      *error =
          file +
          " exists and is not an empty file; export-mail never overwrites or adds to a mailbox";
      return false;
    }
  }
  if (out.fd < 0) {
    *error = failed("cannot create " + file);
    return false;
  }
  auto give_up = [&](const std::string& why) {
    *error = why;
    // An empty file that was there before is left empty again; only a file created by this call is
    // removed.
    env.truncate(out.fd, 0);
    if (created) env.remove(file);
    return false;
  };

  MailReader reader(env, maildir_host);
  MailFile mail;
  std::string buffer;
  uint64_t offset = 0;
  // The offset moves only after a successful write, so the next block starts exactly where the
  // last one ended.
  auto flush = [&] {
    if (!env.pwrite(out.fd, buffer.data(), buffer.size(), offset)) return false;
    offset += buffer.size();
    buffer.clear();
    return true;
  };
  for (const MailDirEntry& e : entries) {
    std::string why;
    if (!reader.read(e, &mail, &why)) {
      if (errno == ENOENT) continue;  // read or deleted since the listing
      return give_up(why);
    }
    const ExportedMessage m = export_message(mail, context);
    append_mbox_message(&buffer, m.envelope_sender, m.date, m.text, mail.is_new ? "O" : "RO");
    ++counts->messages;
    if (mail.is_new) ++counts->unread;
    // Messages gather to about 1 MiB before a write. The buffer can exceed that by the last
    // message, since a message is added whole.
    if (buffer.size() >= (1u << 20) && !flush()) return give_up(failed("cannot write " + file));
  }
  // Writes the remainder and waits for the disk, so true means the mailbox has been synced.
  if (!flush() || !env.sync(out.fd)) return give_up(failed("cannot write " + file));
  return true;
}

bool export_to_maildir(Env& env, const std::string& maildir_host, const ExportContext& context,
                       const std::string& dir, ExportCounts* counts, std::string* error) {
  *counts = {};
  std::vector<MailDirEntry> entries;
  if (!mail_directory_entries(env, maildir_host, &entries, error)) return false;

  const FileInfo info = env.stat(dir);
  if (info.kind == FileInfo::Kind::kMissing) {
    if (!env.make_dir(dir, 0700)) {
      *error = failed("cannot create " + dir);
      return false;
    }
  } else if (info.kind != FileInfo::Kind::kDirectory) {
    *error = dir + " exists and is not a folder";
    return false;
  } else {
    // Adding to a Maildir that has mail would mix two exports.
    std::vector<std::string> names;
    if (!env.list_dir(dir, &names)) {
      *error = failed("cannot list " + dir);
      return false;
    }
    for (const std::string& n : names) {
      std::vector<std::string> inside;
      // Just these three names are accepted, and only as empty folders. A Maildir with some of
      // them missing passes, and the loop below creates the rest.
      const bool maildir_part = n == "tmp" || n == "new" || n == "cur";
      if (!maildir_part || env.stat(dir + "/" + n).kind != FileInfo::Kind::kDirectory ||
          !env.list_dir(dir + "/" + n, &inside) || !inside.empty()) {
        *error = dir + " is neither empty nor an empty Maildir; export-mail never adds to mail";
        return false;
      }
    }
  }
  for (const char* sub : {"tmp", "new", "cur"}) {
    const std::string d = dir + "/" + sub;
    if (env.stat(d).kind == FileInfo::Kind::kDirectory) continue;
    if (!env.make_dir(d, 0700)) {
      *error = failed("cannot create " + d);
      return false;
    }
  }

  // Every message is written in tmp/ first, then all are flushed to disk at once, and only
  // then renamed into place: one wait for the disk instead of one a message.
  struct Written {
    std::string temp, target;
    bool unread;
  };
  // Lists the temporary files that give_up must remove.
  std::vector<Written> written;
  auto give_up = [&](const std::string& why) {
    *error = why;
    for (const Written& w : written) env.remove(w.temp);
    return false;
  };
  MailReader reader(env, maildir_host);
  MailFile mail;
  const std::string host = env.host_name();
  uint64_t sequence = 0;
  for (const MailDirEntry& e : entries) {
    std::string why;
    if (!reader.read(e, &mail, &why)) {
      if (errno == ENOENT) continue;
      return give_up(why);
    }
    const ExportedMessage m = export_message(mail, context);
    const std::string name =
        maildir_name(m.date, ++sequence, m.message_id.substr(0, m.message_id.find('@')), host);
    Written w{dir + "/tmp/" + name,
              mail.is_new ? dir + "/new/" + name : dir + "/cur/" + name + ":2,S", mail.is_new};
    Descriptor out{env, env.create_new(w.temp, 0600)};
    if (out.fd < 0) return give_up(failed("cannot create " + w.temp));
    // Recorded only after the creation succeeded, so give_up never removes a file that this run
    // did not make.
    written.push_back(w);
    if (!env.pwrite(out.fd, m.text.data(), m.text.size(), 0)) {
      return give_up(failed("cannot write " + w.temp));
    }
  }
  Descriptor tmp{env, env.open(dir + "/tmp", O_RDONLY | O_DIRECTORY)};
  // If the whole file system cannot be synced in one call, each file is synced separately. Either
  // way the contents are synced before the first rename.
  if (tmp.fd < 0 || !env.sync_file_system(tmp.fd)) {
    for (const Written& w : written) {
      Descriptor f{env, open_regular(env, w.temp)};
      if (f.fd < 0 || !env.sync(f.fd)) return give_up(failed("cannot write " + w.temp));
    }
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (!env.rename_noreplace(written[i].temp, written[i].target)) {
      // Built before the erase, which shifts the elements and would make written[i] another
      // message.
      const std::string why = failed("cannot write " + written[i].target);
      // Messages already renamed stay in place. If the third of five fails, i is 2: the first two
      // entries leave the list and give_up removes the other three temporary files.
      written.erase(written.begin(), written.begin() + static_cast<long>(i));
      return give_up(why);
    }
    ++counts->messages;
    if (written[i].unread) ++counts->unread;
  }
  for (const char* sub : {"new", "cur"}) {
    Descriptor d{env, env.open(dir + "/" + sub, O_RDONLY | O_DIRECTORY)};
    // Syncing the folders records the renames themselves, which the earlier sync of the contents
    // could not cover.
    if (d.fd >= 0) env.sync(d.fd);
  }
  return true;
}

}  // namespace tavimo
