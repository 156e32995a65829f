// The administrator's operations on a post office.
#include "directory/postoffice.hh"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "directory/accounts.hh"
#include "directory/mailbox_rights.hh"
#include "directory/office_group.hh"
#include "directory/unpublished.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "runtime/os/open_holders.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_workspace.hh"
#include "runtime/term/screen.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/text.hh"

namespace tavimo {

const std::vector<std::string> kUserColumns = {"NAME",     "MAILDIR", "COMMAND", "FULLNAME",
                                               "LOCATION", "PHONE",   "GROUPS"};

namespace {

struct Field {
  const char* name;
  int width;
  std::string UserRow::*member;
};

const Field kFields[] = {
    {"NAME", 16, &UserRow::name},         {"MAILDIR", 40, &UserRow::maildir},
    {"COMMAND", 80, &UserRow::command},   {"FULLNAME", 24, &UserRow::fullname},
    {"LOCATION", 20, &UserRow::location}, {"PHONE", 8, &UserRow::phone},
    {"GROUPS", 8, &UserRow::groups},
};

constexpr int kRetrySeconds = 1;

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

bool is_absolute(const std::string& name) {
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
         (name.size() >= 2 && name[1] == ':');
}

// Failures inside the table code end the operation with one line.
class AdminErrors : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& description, const std::string& model,
                   const std::vector<std::optional<Value>>&) override {
    throw AdminError(description + (model.empty() ? "" : ": " + model));
  }
  void undef_error(const ErrorWhere&, const std::string& description,
                   const std::string& name) override {
    throw AdminError(description + ": " + name);
  }
  void misc_error(const ErrorWhere&, const std::string& description) override {
    throw AdminError(description);
  }
  bool open_error(const ErrorWhere&, const std::string&, const std::string& file, bool) override {
    int e = errno;
    throw AdminError("cannot open " + file + (e ? std::string(": ") + std::strerror(e) : ""));
  }
  void db_error(const ErrorWhere&, const std::string& description) override {
    throw AdminError(description);
  }
  bool print_error(const ErrorWhere&) override { throw AdminError("printer error"); }
};

}  // namespace

namespace {

bool is_control(char32_t c) {
  return c < 32 || c == 127 || (c >= 0x80 && c < 0xA0);
}

}  // namespace

std::string maildir_problem(const std::string& maildir) {
  // Every copy of the program must find the same folder, wherever it was started.
  if (maildir.empty() || is_absolute(maildir)) return "";
  const std::string shown = table_text_to_utf8(maildir);
  return "MAILDIR " + shown + " is relative; give the whole path (such as /srv/mail/" +
         lower(shown) + " or F:\\MAIL\\" + shown + ")";
}

std::string normalize_user(UserRow* row, bool windows1252) {
  for (const auto& f : kFields) {
    std::string& v = row->*f.member;
    const bool capitals =
        f.member == &UserRow::name || f.member == &UserRow::maildir || f.member == &UserRow::groups;
    // Printable ASCII is the same in every code page: the common case, done in place.
    size_t end = v.find_last_not_of(' ');
    v.erase(end == std::string::npos ? 0 : end + 1);
    v.erase(0, std::min(v.find_first_not_of(' '), v.size()));
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= 32 && c < 127; })) {
      if (capitals) v = upper(std::move(v));
      continue;
    }
    std::u32string text = decode_input(v, windows1252);
    for (char32_t c : text) {
      if (is_control(c)) return std::string(f.name) + " holds a control character";
    }
    if (capitals) text = unicode_upper(text);
    char32_t refused = 0;
    if (!encode_cp437(text, &v, &refused)) {
      return std::string(f.name) + " holds the character " + to_utf8(std::u32string(1, refused)) +
             ", which the table's code page (437) cannot hold";
    }
  }
  while (row->maildir.size() > 1 && (row->maildir.back() == '\\' || row->maildir.back() == '/') &&
         row->maildir[row->maildir.size() - 2] != ':') {
    row->maildir.pop_back();
  }
  if (row->name.size() < 2) return "NAME must have at least two characters";
  if (row->name.find_first_of(" ,") != std::string::npos) {
    return "NAME " + table_text_to_utf8(row->name) + " must not hold blanks or commas";
  }
  for (char c : row->groups) {
    if (c < 'A' || c > 'Z') return "GROUPS may only hold the letters A to Z";
  }
  for (const auto& f : kFields) {
    const std::string& v = row->*f.member;
    if (static_cast<int>(v.size()) > f.width) {
      return std::string(f.name) + " is longer than " + std::to_string(f.width) +
             " characters: " + table_text_to_utf8(v);
    }
  }
  return "";
}

// Where the mail directories of many users are, found and created at a cost that does not
// grow with the number of users already in a folder: each parent folder is found once and
// listed at most once.
class MailDirs {
 public:
  MailDirs(Env& env, Files& files) : env_(env), files_(files) {}

  // The host path of `full` (a program name); refuses an unmapped drive. `exists` tells
  // whether a folder is there; something else there is an error.
  std::string host(const std::string& full, bool* exists) {
    size_t cut = full.find_last_of("/\\");
    std::string parent = cut == std::string::npos ? "" : full.substr(0, cut);
    std::string leaf = cut == std::string::npos ? full : full.substr(cut + 1);
    std::string parent_host;
    if (cut == std::string::npos) {
      parent_host = "";
    } else if (cut == 0) {
      parent_host = "/";
    } else {
      std::string key = lower(parent);
      auto it = parents_.find(key);
      if (it == parents_.end()) {
        std::string h, error;
        if (!files_.host_path(parent, &h, &error)) throw AdminError(error);
        it = parents_.emplace(key, h).first;
      }
      parent_host = it->second;
    }
    std::string path = join(parent_host, leaf);
    FileInfo info = env_.stat(path);
    if (info.kind == FileInfo::Kind::kMissing && !leaf.empty()) {
      // Not there as given: another case of the name, from one listing of the folder.
      auto& names = listing(parent_host);
      auto it = names.find(lower(leaf));
      if (it != names.end()) {
        path = join(parent_host, it->second);
        info = env_.stat(path);
      }
    }
    if (info.kind == FileInfo::Kind::kSymlink) {
      std::vector<std::string> probe;
      if (env_.list_dir(path, &probe)) info.kind = FileInfo::Kind::kDirectory;
    }
    if (info.kind != FileInfo::Kind::kDirectory && info.kind != FileInfo::Kind::kMissing) {
      throw AdminError(path + " exists and is not a folder");
    }
    *exists = info.kind == FileInfo::Kind::kDirectory;
    return path;
  }

  // A folder this tool made (or removed): known to the cached listing of its parent.
  void made(const std::string& path) {
    size_t cut = path.find_last_of('/');
    std::string parent = cut == std::string::npos ? "" : (cut == 0 ? "/" : path.substr(0, cut));
    std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
    auto it = listings_.find(parent);
    if (it != listings_.end()) it->second.emplace(lower(leaf), leaf);
  }
  void removed(const std::string& path) {
    size_t cut = path.find_last_of('/');
    std::string parent = cut == std::string::npos ? "" : (cut == 0 ? "/" : path.substr(0, cut));
    auto it = listings_.find(parent);
    if (it != listings_.end()) it->second.erase(lower(path.substr(cut + 1)));
  }
  // Forgets what was found (folders may have come since).
  void forget() {
    parents_.clear();
    listings_.clear();
  }

 private:
  std::unordered_map<std::string, std::string>& listing(const std::string& dir) {
    auto it = listings_.find(dir);
    if (it != listings_.end()) return it->second;
    auto& names = listings_[dir];
    std::vector<std::string> all;
    if (env_.list_dir(dir.empty() ? "." : dir, &all)) {
      for (const auto& n : all) names.emplace(lower(n), n);
    }
    return names;
  }

  Env& env_;
  Files& files_;
  std::unordered_map<std::string, std::string> parents_;  // lower-case program name -> host
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings_;
};

struct PostOffice::Impl {
  Impl(Env& e, std::string d) : accounts(e), dir(std::move(d)) {}
  AccountCache accounts;
  Env& env = accounts;
  std::string dir;
  AdminErrors errors_obj;
  TableWorkspace ws{errors_obj, env, TableSettings{true, false}};
  Files& files = ws.files;
  Table& table = ws.table;
  MailDirs mail_dirs{env, files};
  bool wait = true;
  bool reading = false;    // a Reading holds the table open
  int wait_limit_ms = -1;  // none
  int waited_ms = 0;
  std::function<void(const std::string&)> notice;
  std::function<void(const std::string&)> warn;
  Progress* progress = &Progress::none();

  std::string path(const std::string& name) const { return join(dir, name); }
  // The host path of a MAILDIR (relative to the post office folder); refuses an unmapped
  // drive or a name taken by something other than a folder.
  std::string mail_dir_host(const std::string& maildir, bool* exists) {
    std::string full = is_absolute(maildir) ? maildir : path(maildir);
    try {
      return mail_dirs.host(full, exists);
    } catch (const AdminError& e) {
      throw AdminError("MAILDIR " + table_text_to_utf8(maildir) + ": " + e.what());
    }
  }
  std::string where() const { return dir.empty() ? "the current directory" : dir; }
  // Says who the mail directory ended up belonging to, when that is not its user.
  void owner_warnings(const std::string& host, const std::string& name);

  void need_table() {
    if (!dir.empty()) {
      std::string host;
      FileInfo info = files.host_path(dir, &host) ? env.stat(host) : FileInfo{};
      if (info.kind == FileInfo::Kind::kRegular || info.kind == FileInfo::Kind::kOther) {
        throw AdminError(dir + " is not a folder; --dir names the post office folder");
      }
    }
    if (!files.file(path("MAILDATA.DBF"))) {
      throw AdminError("no post office in " + where() +
                       " (MAILDATA.DBF not found; create one with tavimo-admin init)");
    }
  }

  void need_index() {
    if (!files.file(path(std::string("MAILUSER") + indexext()))) {
      throw AdminError(std::string("the index MAILUSER") + indexext() + " is missing in " +
                       where() + "; rebuild it with tavimo-admin reindex");
    }
  }

  // Waits while other copies keep the table from us. `details`, when given, is asked only
  // for what is said (who holds the table).
  void refused(const std::string& why, const std::function<std::string()>& details = {}) {
    auto said = [&] { return why + (details ? details() : ""); };
    if (!wait) throw AdminError(said());
    if (wait_limit_ms >= 0 && waited_ms >= wait_limit_ms) {
      throw AdminError(said() + "; gave up after " + std::to_string(waited_ms / 1000) +
                       (waited_ms / 1000 == 1 ? " second" : " seconds"));
    }
    if (notice) notice(said() + "; waiting (Ctrl-C to stop)");
    notice = nullptr;  // said once
    int ms = kRetrySeconds * 1000;
    if (wait_limit_ms >= 0) ms = std::max(1, std::min(ms, wait_limit_ms - waited_ms));
    env.sleep_ms(ms);
    waited_ms += ms;
  }

  // A refusal for rights is no lock: said at once, never waited on.
  void need_write_access(const std::string& name) {
    std::string host;
    if (!files.host_path(path(name), &host)) return;
    int fd = env.open(host, O_RDWR);
    if (fd >= 0) {
      env.close(fd);
      return;
    }
    int e = errno;
    if (e != EACCES && e != EPERM && e != EROFS) return;
    struct passwd* pw = ::getpwuid(::geteuid());
    std::string who = pw ? std::string("the account ") + pw->pw_name : std::string("this account");
    throw AdminError(who + " may not write " + host + " (" + std::strerror(e) +
                     "); run this as an account that may change the user table");
  }

  // Shared, for reading: a table the account may only read is opened read-only.
  void open_read() {
    need_table();
    need_index();
    auto saved = notice;
    ws.fallback.arm();
    while (!table.use(path("MAILDATA"), false)) {
      if (!table.neterr()) throw AdminError("cannot open " + path("MAILDATA.DBF"));
      refused("the user table is in exclusive use by another program");
      ws.fallback.arm();
    }
    notice = saved;
    check_fields();
    ws.fallback.arm();
    table.set_index(path("MAILUSER"));
    ws.fallback.disarm();
  }

  // Shared, for changing the table.
  void open_write() {
    need_table();
    need_index();
    need_write_access("MAILDATA.DBF");
    need_write_access(std::string("MAILUSER") + indexext());
    auto saved = notice;
    while (!table.use(path("MAILDATA"), false)) {
      if (!table.neterr()) throw AdminError("cannot open " + path("MAILDATA.DBF"));
      refused("the user table is in exclusive use by another program");
    }
    notice = saved;
    check_fields();
    table.on_discard([this](const std::vector<std::string>& rows) { drop_unpublished(rows); });
    table.set_index(path("MAILUSER"));
  }

  // Who has the table open, as far as this host shows it: " (open in bob (pid 1234,
  // tavimo))". Sessions on other workstations of a file server are not seen.
  std::string holders() {
    std::string host;
    if (!files.host_path(path("MAILDATA.DBF"), &host)) return "";
    const std::vector<OpenHolder> found = open_holders(env, host);
    if (!found.empty()) return " (open in " + describe_holders(env, found) + ")";
    return env.user_id() == 0
               ? " (by no program on this host: on another workstation of the file server)"
               : " (by no program of this account on this host; run as root to see everybody's)";
  }

  void open_exclusive() {
    need_table();
    need_write_access("MAILDATA.DBF");
    auto saved = notice;
    while (!table.use(path("MAILDATA"), true)) {
      if (!table.neterr()) throw AdminError("cannot open " + path("MAILDATA.DBF"));
      refused("another user is using the user table", [this] { return holders(); });
    }
    notice = saved;
    check_fields();
    table.on_discard([this](const std::vector<std::string>& rows) { drop_unpublished(rows); });
  }

  void check_fields() {
    for (const auto& f : kFields) {
      if (!table.has_field(f.name)) {
        table.close();
        throw AdminError(path("MAILDATA.DBF") + " has no field " + f.name);
      }
    }
  }

  static std::string key(const std::string& name) {
    std::string k = name;
    k.resize(16, ' ');
    return k;
  }

  // What a copy that died in the middle of a change left is finished the way the next writer
  // would (a crash is no damage); by an account that may write, while nobody holds the table
  // exclusively.
  void finish_interrupted() {
    if (!files.file(path(std::string("MAILUSER") + indexext()))) return;
    try {
      ws.fallback.arm();
      if (table.use(path("MAILDATA"), false) && !table.read_only()) {
        check_fields();
        table.on_discard([this](const std::vector<std::string>& rows) { drop_unpublished(rows); });
        table.set_index(path("MAILUSER"));
        if (table.lock_appends()) table.unlock_appends();
      }
    } catch (const AdminError&) {
      // The check that follows reports it.
    }
    ws.fallback.disarm();
    table.close();
  }

  // The append lock, waited for like the table.
  void lock_appends() {
    auto saved = notice;
    while (!table.lock_appends()) refused("another program is adding users");
    notice = saved;
  }

  // The mail folders made for the rows of an import that was killed before it published
  // them: removed when empty, unless a user of that name has come since.
  void drop_unpublished(const std::vector<std::string>& rows) {
    remove_unpublished_mail_dirs(table, files, dir, rows);
    mail_dirs.forget();
  }

  std::vector<std::pair<std::string, std::string>> values(const UserRow& row) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : kFields) {
      std::string v = row.*f.member;
      if (f.member == &UserRow::phone && !v.empty()) {
        v = std::string(static_cast<size_t>(f.width) - v.size(), ' ') + v;
      }
      out.emplace_back(f.name, v);
    }
    return out;
  }

  // Appends one user, whole in one step; the caller holds the append lock and has tested the
  // name.
  void append(const UserRow& row) {
    if (!table.append_image(table.record_image(values(row)))) {
      throw AdminError("cannot add " + table_text_to_utf8(row.name) +
                       ": the new record stays locked by another program");
    }
    table.commit();
    table.unlock();
  }

  // Positions on the active user NAME and takes its record lock, waiting as the program does.
  void lock_user(const std::string& name) {
    if (!table.seek(key(name)) || table.deleted()) {
      throw AdminError("there is no user " + table_text_to_utf8(name));
    }
    auto saved = notice;
    while (!table.lock()) {
      refused("someone else is altering the user " + table_text_to_utf8(name));
      if (!table.seek(key(name)) || table.deleted()) {
        throw AdminError("there is no user " + table_text_to_utf8(name) + " any more");
      }
    }
    notice = saved;
    // What another copy stored before we got the lock.
    if (trim(table.get("NAME")) != name || table.deleted()) {
      table.unlock();
      throw AdminError("the user " + table_text_to_utf8(name) +
                       " was changed meanwhile; try again");
    }
  }
};

PostOffice::PostOffice(Env& env, std::string dir)
    : impl_(std::make_unique<Impl>(env, std::move(dir))) {}

PostOffice::~PostOffice() = default;

void PostOffice::set_wait_limit(int ms) {
  impl_->wait_limit_ms = ms;
}

void PostOffice::set_wait(bool wait, std::function<void(const std::string&)> notice) {
  impl_->wait = wait;
  impl_->notice = std::move(notice);
}

void PostOffice::set_warnings(std::function<void(const std::string&)> warn) {
  impl_->warn = std::move(warn);
}

void PostOffice::set_progress(Progress& progress) {
  impl_->progress = &progress;
}

Progress& PostOffice::progress() {
  return *impl_->progress;
}

void PostOffice::Impl::owner_warnings(const std::string& host, const std::string& name) {
  if (!warn) return;
  for (const std::string& w : mail_dir_owner_warnings(env, host, name)) warn(w);
}

void PostOffice::init(const std::string& group) {
  Impl& m = *impl_;
  const uint32_t gid = group.empty() ? 0 : office_group_id(m.env, group);
  std::string folder_made;
  if (!m.dir.empty()) {
    std::string host, error;
    if (!m.files.host_path(m.dir, &host, &error)) throw AdminError(error);
    FileInfo info = m.env.stat(host);
    if (info.kind == FileInfo::Kind::kMissing) {
      if (!m.env.make_dir(host, 0777)) {
        throw AdminError("cannot create the folder " + host + ": " + std::strerror(errno));
      }
      folder_made = host;
    } else if (std::vector<std::string> names;
               info.kind != FileInfo::Kind::kDirectory &&
               !(info.kind == FileInfo::Kind::kSymlink && m.env.list_dir(host, &names))) {
      throw AdminError(host + " is not a folder");
    }
  }
  // Whatever fails from here takes back what was made.
  std::vector<std::string> made;
  try {
    if (m.files.file(m.path("MAILDATA.DBF"))) {
      throw AdminError("a post office exists already in " + m.where() +
                       " (MAILDATA.DBF); it is left as it is");
    }
    std::string error, table, index;
    if (!m.files.host_path(m.path("MAILDATA.DBF"), &table, &error)) throw AdminError(error);
    if (!m.files.host_path(m.path(std::string("MAILUSER") + indexext()), &index, &error)) {
      throw AdminError(error);
    }
    const bool had_index = m.env.stat(index).kind != FileInfo::Kind::kMissing;
    if (!create_table(m.files, m.path("MAILDATA.DBF"), user_table_fields(), &error)) {
      throw AdminError(error);
    }
    made.push_back(table);
    if (!had_index) made.push_back(index);
    m.open_exclusive();
    m.table.index_on("name", m.path("MAILUSER"));
    m.table.close();
    if (!group.empty()) share_office_with_group(m.env, m.dir, gid, group);
  } catch (...) {
    m.table.close();
    for (const std::string& f : made) m.env.remove(f);
    if (!folder_made.empty()) m.env.remove(folder_made);
    throw;
  }
}

std::string PostOffice::make_mail_dir(const std::string& maildir, const std::string& name,
                                      const std::string& owner) {
  Impl& m = *impl_;
  bool exists;
  std::string host = m.mail_dir_host(maildir, &exists);
  if (exists && owner.empty()) {
    m.owner_warnings(host, name);  // its rights are the administrator's choice
    return host;
  }
  protect_mailbox(m.env, host, mailbox_owner(m.env, owner, name), false);
  m.mail_dirs.made(host);
  m.owner_warnings(host, name);
  return host;
}

UserRow PostOffice::add(UserRow row) {
  Impl& m = *impl_;
  std::string typed_dir = trim(row.maildir);
  std::string problem = normalize_user(&row);
  if (problem.empty()) problem = maildir_problem(row.maildir);
  if (!problem.empty()) throw AdminError(problem);
  m.open_write();
  m.lock_appends();
  // The test and the append are one step under the append lock: no other writer can store
  // the name in between.
  if (m.table.key_in_use(Impl::key(row.name))) {
    m.table.close();
    throw AdminError("a user " + table_text_to_utf8(row.name) + " exists already");
  }
  // Created as typed; the program finds it whatever the case of the stored name.
  if (!row.maildir.empty()) {
    row.maildir_host = make_mail_dir(typed_dir, row.name, row.owner);
  } else if (!row.owner.empty()) {
    throw AdminError("--owner needs a mail directory (--maildir)");
  }
  m.append(row);
  m.table.close();
  return row;
}

UserRow PostOffice::modify(const std::string& name, const UserChange& change) {
  Impl& m = *impl_;
  UserRow wanted;
  wanted.name = name;
  std::string problem = normalize_user(&wanted);
  if (!problem.empty()) throw AdminError(problem);
  const std::string old_name = wanted.name;
  m.open_write();
  m.lock_user(old_name);
  UserRow row;
  for (const auto& f : kFields) row.*f.member = trim(m.table.get(f.name));
  row.phone = trim(row.phone);
  std::string typed_dir;
  const std::pair<const std::optional<std::string>*, std::string UserRow::*> given[] = {
      {&change.name, &UserRow::name},         {&change.maildir, &UserRow::maildir},
      {&change.command, &UserRow::command},   {&change.fullname, &UserRow::fullname},
      {&change.location, &UserRow::location}, {&change.phone, &UserRow::phone},
      {&change.groups, &UserRow::groups},
  };
  // Given fields are UTF-8; the kept ones are normalised from what is stored.
  UserRow fresh;
  for (const auto& [value, member] : given) {
    if (*value) fresh.*member = **value;
  }
  UserRow check = fresh;
  for (const auto& [value, member] : given) {
    if (!*value) check.*member = "xx";  // stands in for a kept field
  }
  if (!change.name) check.name = "XX";
  problem = normalize_user(&check);
  if (problem.empty() && change.maildir) problem = maildir_problem(check.maildir);
  if (!problem.empty()) {
    m.table.close();
    throw AdminError(problem);
  }
  for (const auto& [value, member] : given) {
    if (*value) row.*member = check.*member;
  }
  if (change.maildir) typed_dir = trim(*change.maildir);
  if (change.maildir && !row.maildir.empty()) row.maildir_host = make_mail_dir(typed_dir, row.name);
  for (const auto& [field, value] : m.values(row)) {
    if (std::string(field) == "NAME") continue;
    m.table.put(field, value);
  }
  if (row.name != old_name) {
    m.lock_appends();
    bool taken = m.table.key_in_use(Impl::key(row.name), m.table.recno());
    if (!taken) m.table.put("NAME", row.name);
    m.table.unlock_appends();
    if (taken) {
      m.table.commit();
      m.table.close();
      throw AdminError("a user " + table_text_to_utf8(row.name) + " exists already; " +
                       table_text_to_utf8(old_name) + " keeps the name");
    }
  }
  m.table.commit();
  m.table.close();
  for (auto* field : {&row.name, &row.maildir, &row.command, &row.fullname, &row.location,
                      &row.phone, &row.groups}) {
    *field = table_text_to_utf8(*field);
  }
  return row;
}

void PostOffice::remove(const std::string& name) {
  Impl& m = *impl_;
  UserRow wanted;
  wanted.name = name;
  std::string problem = normalize_user(&wanted);
  if (!problem.empty()) throw AdminError(problem);
  m.open_write();
  m.lock_user(wanted.name);
  // Marked first: a crash before the name is blanked leaves the user removed, never blank.
  m.table.delete_record();
  m.table.put("NAME", "");
  m.table.commit();
  m.table.close();
}

std::vector<UserRow> PostOffice::list() {
  Impl& m = *impl_;
  m.open_read();
  std::vector<UserRow> rows;
  for (m.table.go_top(); !m.table.eof(); m.table.skip()) {
    UserRow row;
    for (const auto& f : kFields) row.*f.member = table_text_to_utf8(trim(m.table.get(f.name)));
    rows.push_back(row);
  }
  m.table.close();
  return rows;
}

std::optional<UserRow> PostOffice::find(const std::string& name) {
  Impl& m = *impl_;
  if (!m.reading) m.open_read();
  std::optional<UserRow> row;
  if (m.table.seek(Impl::key(name)) && !m.table.deleted() && trim(m.table.get("NAME")) == name) {
    row.emplace();
    for (const auto& f : kFields) (*row).*f.member = trim(m.table.get(f.name));
  }
  if (!m.reading) m.table.close();
  return row;
}

PostOffice::Reading::Reading(PostOffice& po) : po_(po) {
  {
    // Table and index are found on the same walk.
    Files::TrustCheckedFolders trust(po_.impl_->files);
    po_.impl_->open_read();
  }
  po_.impl_->reading = true;
}

PostOffice::Reading::~Reading() {
  po_.impl_->reading = false;
  po_.impl_->table.close();
}

std::string PostOffice::export_csv() {
  // Fields are written exactly as stored, also those a spreadsheet would take for a formula
  // (= + - @): the manual page says how to open the file safely.
  std::string out = csv_line(kUserColumns);
  for (const auto& row : list()) {
    std::vector<std::string> v;
    for (const auto& f : kFields) v.push_back(row.*f.member);
    out += csv_line(v);
  }
  return out;
}

namespace {

// What the header's one field holds instead of commas.
std::string separator_found(const std::vector<std::string>& header) {
  if (header.size() != 1) return "";
  const std::string& h = header[0];
  if (h.find(';') != std::string::npos) return "semicolons (;)";
  if (h.find('\t') != std::string::npos) return "tabs";
  if (h.find('|') != std::string::npos) return "bars (|)";
  return "";
}

// The bad rows of an import, named together once every row is checked, so that one run
// shows what to mend; beyond kNamed only their count, as a file can be wrong throughout.
class ImportFaults {
 public:
  static constexpr size_t kNamed = 20;

  void add(int line, std::string text) { all_.push_back({line, std::move(text)}); }
  bool empty() const { return all_.empty(); }

  // One line each, in the file's order, then how many there were.
  [[noreturn]] void raise() {
    std::stable_sort(all_.begin(), all_.end(),
                     [](const Fault& a, const Fault& b) { return a.line < b.line; });
    std::string text;
    for (size_t i = 0; i < all_.size() && i < kNamed; ++i)
      text += (i > 0 ? "\n" : "") + all_[i].text;
    if (all_.size() > kNamed) text += "\nand " + std::to_string(all_.size() - kNamed) + " more";
    if (all_.size() > 1)
      text += "\n" + std::to_string(all_.size()) + " bad rows; nothing was imported";
    throw AdminError(text);
  }

 private:
  struct Fault {
    int line;
    std::string text;
  };
  std::vector<Fault> all_;
};

// Every row that repeats a name of an earlier row. Sorted by name, then by row, each name's
// rows after its first repeat it. A name has at most 16 bytes: as two numbers it is compared
// without reading the names again.
void find_repeated_names(size_t count, const std::function<std::string_view(size_t)>& name_of,
                         const std::vector<int>& user_lines, ImportFaults* faults) {
  struct Ref {
    uint64_t hi, lo;
    uint32_t user;
  };
  std::vector<Ref> refs(count);
  for (size_t u = 0; u < count; ++u) {
    std::string_view n = name_of(u);
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < 16; ++i)
      w[i / 8] = w[i / 8] << 8 | (i < n.size() ? static_cast<unsigned char>(n[i]) : 0u);
    refs[u] = Ref{w[0], w[1], uint32_t(u)};
  }
  std::sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    int c = name_of(a.user).compare(name_of(b.user));
    return c != 0 ? c < 0 : a.user < b.user;
  });
  size_t first = 0;  // the earliest row of the name at hand
  for (size_t i = 1; i < count; ++i) {
    const bool same = refs[i].hi == refs[i - 1].hi && refs[i].lo == refs[i - 1].lo &&
                      name_of(refs[i].user) == name_of(refs[i - 1].user);
    if (!same) {
      first = i;
      continue;
    }
    const int line = user_lines[refs[i].user];
    faults->add(line, "line " + std::to_string(line) + ": the user " +
                          table_text_to_utf8(std::string(name_of(refs[i].user))) +
                          " is already on line " + std::to_string(user_lines[refs[first].user]));
  }
}

// Where the columns of an import stand, from its header line: each field of the table (-1
// when absent) and OWNER, the account of each mail directory, which the table does not hold.
struct ImportColumns {
  std::vector<int> field = std::vector<int>(std::size(kFields), -1);
  int owner = -1;
  size_t count = 0;  // fields in the header
};

ImportColumns import_columns(const std::vector<std::string>& header, bool windows1252) {
  // The header names the columns, in any order.
  const std::string columns = csv_line(kUserColumns).substr(0, csv_line(kUserColumns).size() - 1);
  ImportColumns c;
  c.count = header.size();
  for (size_t i = 0; i < header.size(); ++i) {
    std::string name = upper(trim(header[i]));
    if (name == "OWNER" && c.owner < 0) {
      c.owner = static_cast<int>(i);
      continue;
    }
    size_t k = 0;
    while (k < std::size(kFields) && name != kFields[k].name) ++k;
    if (k == std::size(kFields)) {
      std::string found = separator_found(header);
      std::string shown = to_utf8(decode_input(header[i], windows1252));
      throw AdminError("line 1: unknown column \"" + shown + "\"; the columns are " + columns +
                       " and OWNER, separated by commas (,)" +
                       (found.empty() ? "" : "; this file separates them with " + found));
    }
    if (c.field[k] >= 0) throw AdminError("line 1: column " + name + " appears twice");
    c.field[k] = static_cast<int>(i);
  }
  if (c.field[0] < 0) throw AdminError("line 1: the column NAME is missing");
  return c;
}

// The checked rows of an import, field after field in one buffer (row u's field k is
// values_[ends_[u * kinds + k - 1], ends_[u * kinds + k])), and the mail directories to make.
class ImportRows {
 public:
  static constexpr size_t kinds = std::size(kFields);
  struct Folder {
    size_t user;
    std::string typed, owner;  // the folder as typed, its owner
  };

  void reserve(size_t bytes, size_t rows) {
    values_.reserve(bytes);
    ends_.reserve(rows * kinds);
    lines_.reserve(rows);
  }
  void add(const UserRow& row, int line, std::string typed_dir) {
    for (size_t k = 0; k < kinds; ++k) {
      values_ += row.*kFields[k].member;
      ends_.push_back(uint32_t(values_.size()));
    }
    if (!row.maildir.empty()) folders_.push_back(Folder{count(), std::move(typed_dir), row.owner});
    lines_.push_back(line);
  }
  size_t count() const { return lines_.size(); }
  std::string_view value(size_t u, size_t k) const {
    const size_t i = u * kinds + k;
    const size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(values_).substr(from, ends_[i] - from);
  }
  const std::vector<int>& lines() const { return lines_; }
  const std::vector<Folder>& folders() const { return folders_; }

 private:
  std::string values_;
  std::vector<uint32_t> ends_;
  std::vector<int> lines_;
  std::vector<Folder> folders_;
};

// The MAILDIR of an import row as typed: blanks around it cut, UTF-8.
std::string typed_maildir(std::string_view t, bool windows1252) {
  t.remove_prefix(std::min(t.find_first_not_of(' '), t.size()));
  t = t.substr(0, t.find_last_not_of(' ') + 1);
  // Printable ASCII reads the same in either encoding.
  if (std::all_of(t.begin(), t.end(), [](char c) { return c >= 32 && c < 127; }))
    return std::string(t);
  return to_utf8(decode_input(t, windows1252));
}

// Checks one row of an import (`line` of the file) and adds it to `rows`; a blank row is
// passed over. Throws AdminError naming the line. `check_dir` refuses a MAILDIR that cannot
// be a mail directory.
void check_import_row(Env& env, const std::function<void(const std::string&)>& check_dir,
                      const std::string_view* fields, size_t nfields, const ImportColumns& c,
                      bool windows1252, int line, ImportRows* rows) {
  auto at = [&] { return "line " + std::to_string(line) + ": "; };
  bool blank = true;
  for (size_t f = 0; f < nfields && blank; ++f)
    blank = fields[f].find_first_not_of(' ') == std::string_view::npos;
  if (blank) return;
  if (nfields != c.count) {
    throw AdminError(at() + std::to_string(nfields) + " fields where the header has " +
                     std::to_string(c.count));
  }
  UserRow row;
  for (size_t k = 0; k < ImportRows::kinds; ++k)
    if (c.field[k] >= 0) (row.*kFields[k].member).assign(fields[static_cast<size_t>(c.field[k])]);
  row.owner = c.owner >= 0 ? trim(fields[static_cast<size_t>(c.owner)]) : "";
  std::string typed_dir = row.maildir.empty() ? "" : typed_maildir(row.maildir, windows1252);
  std::string problem = normalize_user(&row, windows1252);
  if (problem.empty()) problem = maildir_problem(row.maildir);
  if (!problem.empty()) throw AdminError(at() + problem);
  try {
    if (!row.owner.empty()) {
      if (typed_dir.empty()) throw AdminError("an OWNER needs a MAILDIR");
      mailbox_owner(env, row.owner, row.name);
    }
    if (!typed_dir.empty()) check_dir(typed_dir);
  } catch (const AdminError& e) {
    throw AdminError(at() + e.what());
  }
  rows->add(row, line, std::move(typed_dir));
}

// The table's records for the rows, filled field by field, a piece at a time.
Table::RecordFill record_fill(const Table& table, const ImportRows& rows) {
  struct Slot {
    size_t kind;
    size_t offset, width;
    bool right;  // right-justified
  };
  std::vector<Slot> slots;
  for (size_t k = 0; k < ImportRows::kinds; ++k) {
    const Field& f = kFields[k];
    Slot slot{k, 0, 0, false};
    if (table.field_slot(f.name, &slot.offset, &slot.width, &slot.right)) {
      slot.right = slot.right || f.member == &UserRow::phone;
      slots.push_back(slot);
    }
  }
  return [slots, blank = table.record_image({}), &rows](size_t from, size_t n, char* out) {
    for (size_t u = from; u < from + n; ++u) {
      char* rec = out + (u - from) * blank.size();
      std::memcpy(rec, blank.data(), blank.size());
      for (const Slot& slot : slots) {
        std::string_view v = rows.value(u, slot.kind);
        size_t w = std::min(v.size(), slot.width);
        std::memcpy(rec + slot.offset + (slot.right ? slot.width - w : 0), v.data(), w);
      }
    }
  };
}

// Parses the text in place and checks each row (`check_dir` refuses a MAILDIR that cannot be
// a mail directory): the good rows, with the bad ones in `faults`. A text that is no CSV, or
// whose header is wrong, throws AdminError.
ImportRows check_import(Env& env, Progress& progress,
                        const std::function<void(const std::string&)>& check_dir, std::string* text,
                        ImportFaults* faults) {
  const bool windows1252 = !is_utf8(*text);
  std::optional<ImportColumns> columns;
  ImportRows rows;
  // Every line but the header is at most one row.
  const size_t lines = size_t(std::count(text->begin(), text->end(), '\n')) +
                       (text->empty() || text->back() != '\n' ? 1 : 0);
  rows.reserve(text->size(), lines);
  size_t seen = 0;
  std::string error;
  std::optional<std::string> header_fault;
  // A row at a time, straight from the text: no view of every field is kept.
  const bool parsed = each_csv_row(
      text,
      [&](const std::string_view* fields, size_t n, int line) {
        if (header_fault) return;
        if (!columns) {
          try {
            columns = import_columns(std::vector<std::string>(fields, fields + n), windows1252);
          } catch (const AdminError& e) {
            header_fault = e.what();  // told unless the text is no CSV at all
            return;
          }
          progress.begin("checking the rows", lines - 1);
          return;
        }
        progress.at(seen++);
        try {
          check_import_row(env, check_dir, fields, n, *columns, windows1252, line, &rows);
        } catch (const AdminError& e) {
          faults->add(line, e.what());
        }
      },
      &error);
  if (!parsed) throw AdminError(error);
  if (header_fault) throw AdminError(*header_fault);
  if (!columns) throw AdminError("the file is empty; the first line must name the columns");
  return rows;
}

}  // namespace

int PostOffice::import_csv(std::string text) {
  Impl& m = *impl_;
  Progress& progress = *m.progress;
  ProgressScope shown(progress);
  // Spreadsheets write a byte-order mark in front of "CSV UTF-8".
  if (std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
  ImportFaults faults;
  auto check_dir = [&](const std::string& typed) {
    bool exists;
    m.mail_dir_host(typed, &exists);
  };
  const ImportRows rows = check_import(m.env, progress, check_dir, &text, &faults);
  const size_t count = rows.count();
  const std::vector<int>& user_lines = rows.lines();
  auto name_of = [&](size_t u) { return std::string(rows.value(u, 0)); };
  find_repeated_names(
      count, [&](size_t u) { return rows.value(u, 0); }, user_lines, &faults);
  auto exists_already = [&](size_t i) {
    faults.add(user_lines[i], "line " + std::to_string(user_lines[i]) + ": a user " +
                                  table_text_to_utf8(name_of(i)) + " exists already");
  };
  if (!faults.empty()) {
    // Named with the other faults where the table can be read; nothing is changed.
    try {
      m.open_read();
      for (size_t i = 0; i < count; ++i)
        if (m.table.key_in_use(Impl::key(name_of(i)))) exists_already(i);
    } catch (const AdminError&) {
    }
    m.table.close();
    faults.raise();
  }
  // Found again when the folders are made: some come with the rows before them.
  m.mail_dirs.forget();
  m.open_write();
  // Holding the append lock from the test of the names to the publishing of the rows: no
  // other writer stores one of these names in between.
  m.lock_appends();
  if (count > 64) {
    std::unordered_set<std::string> taken;
    for (auto& k : m.table.active_keys()) taken.insert(std::move(k));
    if (!taken.empty()) {
      for (size_t i = 0; i < count; ++i) {
        if (taken.count(Impl::key(name_of(i)))) exists_already(i);
      }
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      if (m.table.key_in_use(Impl::key(name_of(i)))) exists_already(i);
    }
  }
  if (!faults.empty()) {
    m.table.unlock_appends();
    m.table.close();
    faults.raise();
  }
  const Table::RecordFill fill = record_fill(m.table, rows);
  // The folders are made once the rows are written past the record count (a crash from
  // there on leaves them named by those rows), and before the rows are published.
  std::vector<std::string> made;
  auto make_folders = [&] {
    try {
      progress.begin("making the mail directories", rows.folders().size());
      for (const ImportRows::Folder& f : rows.folders()) {
        progress.at(size_t(&f - rows.folders().data()));
        bool exists;
        std::string host = m.mail_dir_host(f.typed, &exists);
        if (exists) continue;
        make_mail_dir(f.typed, name_of(f.user), f.owner);
        made.push_back(host);
      }
    } catch (...) {
      for (auto it = made.rbegin(); it != made.rend(); ++it) m.env.remove(*it);
      throw;
    }
  };
  try {
    if (!m.table.append_records(count, fill, make_folders)) {
      throw AdminError("cannot import: another program keeps adding users");
    }
  } catch (...) {
    m.table.close();
    throw;
  }
  m.table.unlock_appends();
  m.table.close();
  return static_cast<int>(count);
}

std::vector<std::string> PostOffice::check() {
  Impl& m = *impl_;
  m.need_table();
  std::string ntx = m.path(std::string("MAILUSER") + indexext());
  m.finish_interrupted();
  if (!m.files.file(ntx)) {
    auto damage = check_table(m.files, m.path("MAILDATA.DBF"), "");
    damage.insert(damage.begin(), "the index " + ntx + " is missing");
    return damage;
  }
  std::vector<SharedKey> twice;
  ProgressScope shown(*m.progress);
  std::vector<std::string> found =
      check_table(m.files, m.path("MAILDATA.DBF"), ntx, &twice, m.progress);
  for (const auto& d : twice) {
    std::string records;
    for (uint32_t n : d.records) records += (records.empty() ? "" : ", ") + std::to_string(n);
    found.push_back("the name " + table_text_to_utf8(trim(d.key)) + " is held by " +
                    std::to_string(d.records.size()) + " users (records " + records +
                    "); rename or remove all but one with tavimo-admin modify or remove");
  }
  // The mail folders of rows an import never published.
  try {
    m.open_read();
    for (const auto& r : m.table.unpublished()) {
      std::string maildir = trim(m.table.field_of(r, "MAILDIR"));
      if (maildir.empty()) continue;
      bool exists = false;
      std::string host = m.mail_dir_host(maildir, &exists);
      if (exists) {
        found.push_back("the mail folder " + host + " was made for " +
                        table_text_to_utf8(trim(m.table.field_of(r, "NAME"))) +
                        ", whom a cut-short import never added; the next change to the "
                        "table removes it when empty");
      }
    }
    m.table.close();
  } catch (const AdminError&) {
    m.table.close();  // the damage is reported above
  }
  return found;
}

std::vector<std::string> PostOffice::check_rights(bool* exposed) {
  Impl& m = *impl_;
  RightsCheck rights(m.env, m.files);
  for (const std::string& name :
       {std::string("MAILDATA.DBF"), std::string("MAILUSER") + indexext()}) {
    std::string host;
    if (m.files.host_path(m.path(name), &host)) rights.table_file(host);
  }
  std::vector<UserRow> users;
  ProgressScope shown(*m.progress);
  m.progress->begin("reading the users", 0);
  try {
    users = list();
  } catch (const AdminError&) {
    // A table that cannot be read is reported as damage; its folders are still checked.
  }
  m.progress->begin("checking the mail directories", users.size());
  for (const UserRow& u : users) {
    m.progress->at(size_t(&u - users.data()));
    if (u.maildir.empty()) continue;
    std::string host;
    if (!m.files.host_path(is_absolute(u.maildir) ? u.maildir : m.path(u.maildir), &host)) {
      continue;
    }
    rights.mailbox(u.name, host);
  }
  *exposed = rights.exposed();
  return rights.findings();
}

std::string PostOffice::protect(const std::string& name, const std::string& owner) {
  Impl& m = *impl_;
  UserRow row;
  row.name = name;
  std::string problem = normalize_user(&row);
  if (!problem.empty()) throw AdminError(problem);
  m.open_read();
  if (!m.table.key_in_use(Impl::key(row.name)) || !m.table.seek(Impl::key(row.name))) {
    m.table.close();
    throw AdminError("there is no user " + table_text_to_utf8(row.name));
  }
  const std::string maildir = trim(m.table.get("MAILDIR"));
  m.table.close();
  if (maildir.empty()) throw AdminError("the user " + row.name + " has no mail directory");
  bool exists;
  std::string host = m.mail_dir_host(maildir, &exists);
  std::string account = owner;
  if (account.empty() && exists) {
    // An existing directory stays with its owner unless that is root.
    FileInfo info = m.env.stat(host);
    Account a;
    if (info.uid != 0 && m.env.account_of(info.uid, &a)) account = a.name;
  }
  protect_mailbox(m.env, host, mailbox_owner(m.env, account, row.name), true);
  return host;
}

std::string PostOffice::mail_dir_of(const std::string& name, std::string* stored_name) {
  UserRow row;
  row.name = name;
  std::string problem = normalize_user(&row);
  if (!problem.empty()) throw AdminError(problem);
  const std::optional<UserRow> user = find(row.name);
  if (!user) throw AdminError("there is no user " + table_text_to_utf8(row.name));
  const std::string stored = table_text_to_utf8(user->name);
  if (user->maildir.empty()) throw AdminError("the user " + stored + " has no mail directory");
  bool exists;
  std::string host = impl_->mail_dir_host(user->maildir, &exists);
  if (!exists) throw AdminError("the mail directory " + host + " of " + stored + " does not exist");
  if (stored_name) *stored_name = stored;
  return host;
}

void PostOffice::reindex() {
  Impl& m = *impl_;
  m.open_exclusive();
  ProgressScope shown(*m.progress);
  m.progress->begin("rebuilding the index of " + std::to_string(m.table.reccount()) + " users", 0);
  m.table.index_on("name", m.path("MAILUSER"));
  m.table.close();
}

void PostOffice::pack() {
  Impl& m = *impl_;
  m.open_exclusive();
  ProgressScope shown(*m.progress);
  m.progress->begin("packing the table of " + std::to_string(m.table.reccount()) + " users", 0);
  bool indexed = m.files.file(m.path(std::string("MAILUSER") + indexext()));
  if (indexed) {
    try {
      m.table.set_index(m.path("MAILUSER"));
    } catch (const AdminError&) {
      // A damaged index is built anew after the pack.
      m.open_exclusive();
      indexed = false;
    }
  }
  m.table.pack();
  if (!indexed) m.table.index_on("name", m.path("MAILUSER"));
  m.table.close();
}

}  // namespace tavimo
