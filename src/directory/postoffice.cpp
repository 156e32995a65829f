// The administrator's operations on a post office.
#include "directory/postoffice.hh"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "directory/office_group.hh"
#include "runtime/errors.hh"
#include "runtime/files.hh"
#include "runtime/readonly.hh"
#include "runtime/table.hh"
#include "runtime/table_check.hh"
#include "runtime/table_workspace.hh"
#include "runtime/text.hh"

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
constexpr int kAppendTries = 30;

bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 32 || c == 127) return true;
  }
  return false;
}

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

std::string maildir_problem(const std::string& maildir) {
  // Every copy of the program must find the same folder, wherever it was started.
  if (maildir.empty() || is_absolute(maildir)) return "";
  return "MAILDIR " + maildir + " is relative; give the whole path (such as /srv/mail/" +
         lower(maildir) + " or F:\\MAIL\\" + maildir + ")";
}

std::string normalize_user(UserRow* row) {
  for (const auto& f : kFields) {
    std::string& v = row->*f.member;
    v = trim(v);
    if (has_control(v)) return std::string(f.name) + " holds a control character";
  }
  row->name = upper(row->name);
  row->maildir = upper(row->maildir);
  row->groups = upper(row->groups);
  while (row->maildir.size() > 1 && (row->maildir.back() == '\\' || row->maildir.back() == '/') &&
         row->maildir[row->maildir.size() - 2] != ':') {
    row->maildir.pop_back();
  }
  if (row->name.size() < 2) return "NAME must have at least two characters";
  if (row->name.find_first_of(" ,") != std::string::npos) {
    return "NAME " + row->name + " must not hold blanks or commas";
  }
  for (char c : row->groups) {
    if (c < 'A' || c > 'Z') return "GROUPS may only hold the letters A to Z";
  }
  for (const auto& f : kFields) {
    const std::string& v = row->*f.member;
    if (static_cast<int>(v.size()) > f.width) {
      return std::string(f.name) + " is longer than " + std::to_string(f.width) +
             " characters: " + v;
    }
  }
  return maildir_problem(row->maildir);
}

struct PostOffice::Impl {
  Impl(Env& e, std::string d) : env(e), dir(std::move(d)) {}
  Env& env;
  std::string dir;
  AdminErrors errors_obj;
  TableWorkspace ws{errors_obj, env, TableSettings{true, false}};
  Files& files = ws.files;
  Table& table = ws.table;
  bool wait = true;
  std::function<void(const std::string&)> notice;
  std::function<void(const std::string&)> warn;

  std::string path(const std::string& name) const { return join(dir, name); }
  // The host path of a MAILDIR (relative to the post office folder); refuses an unmapped
  // drive or a name taken by something other than a folder.
  std::string mail_dir_host(const std::string& maildir, bool* exists);
  std::string where() const { return dir.empty() ? "the current directory" : dir; }
  // Says who the mail directory ended up belonging to, when that is not its user.
  void owner_warnings(const std::string& host, const std::string& name);

  void need_table() {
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

  // Waits while other copies keep the table from us.
  void refused(const std::string& why) {
    if (!wait) throw AdminError(why);
    if (notice) notice(why + "; waiting (Ctrl-C to stop)");
    notice = nullptr;  // said once
    env.sleep_ms(kRetrySeconds * 1000);
  }

  void open_shared() {
    need_table();
    need_index();
    auto saved = notice;
    while (!table.use(path("MAILDATA"), false)) {
      if (!table.neterr()) throw AdminError("cannot open " + path("MAILDATA.DBF"));
      refused("the user table is in exclusive use by another program");
    }
    notice = saved;
    check_fields();
    table.set_index(path("MAILUSER"));
  }

  void open_exclusive() {
    need_table();
    auto saved = notice;
    while (!table.use(path("MAILDATA"), true)) {
      if (!table.neterr()) throw AdminError("cannot open " + path("MAILDATA.DBF"));
      refused("another user is using the user table");
    }
    notice = saved;
    check_fields();
  }

  void check_fields() {
    for (const auto& f : kFields) {
      if (!table.has_field(f.name)) {
        table.close();
        throw AdminError(path("MAILDATA.DBF") + " has no field " + f.name);
      }
    }
  }

  bool exists(const std::string& name) {
    std::string key = name;
    key.resize(16, ' ');
    return table.seek(key) && !table.deleted();
  }

  void append(const UserRow& row) {
    int tries = 0;
    while (!table.append_blank()) {
      if (!table.neterr() || ++tries >= kAppendTries) {
        throw AdminError("cannot add " + row.name + ": the table stays locked by another user");
      }
      env.sleep_ms(kRetrySeconds * 1000);
    }
    for (const auto& f : kFields) {
      std::string v = row.*f.member;
      if (f.member == &UserRow::phone && !v.empty()) {
        v = std::string(static_cast<size_t>(f.width) - v.size(), ' ') + v;
      }
      table.put(f.name, v);
    }
    table.commit();
    table.unlock();
  }
};

PostOffice::PostOffice(Env& env, std::string dir)
    : impl_(std::make_unique<Impl>(env, std::move(dir))) {}

PostOffice::~PostOffice() = default;

void PostOffice::set_wait(bool wait, std::function<void(const std::string&)> notice) {
  impl_->wait = wait;
  impl_->notice = std::move(notice);
}

void PostOffice::set_warnings(std::function<void(const std::string&)> warn) {
  impl_->warn = std::move(warn);
}

void PostOffice::Impl::owner_warnings(const std::string& host, const std::string& name) {
  if (!warn) return;
  for (const std::string& w : mail_dir_owner_warnings(env, host, name)) warn(w);
}

std::string PostOffice::make_user_mail_dir(const std::string& name) {
  Impl& m = *impl_;
  const std::string key = upper(trim(name));
  m.open_shared();
  if (!m.exists(key)) {
    m.table.close();
    throw AdminError("there is no user " + key);
  }
  const std::string maildir = trim(m.table.get("MAILDIR"));
  m.table.close();
  if (maildir.empty()) throw AdminError(key + " has no mail directory in the table");
  return make_mail_dir(maildir, key);
}

void PostOffice::init() {
  Impl& m = *impl_;
  if (!m.dir.empty()) {
    std::string host, error;
    if (!m.files.host_path(m.dir, &host, &error)) throw AdminError(error);
    FileInfo info = m.env.stat(host);
    if (info.kind == FileInfo::Kind::kMissing) {
      if (!m.env.make_dir(host, 0777)) {
        throw AdminError("cannot create the folder " + host + ": " + std::strerror(errno));
      }
    } else if (std::vector<std::string> names;
               info.kind != FileInfo::Kind::kDirectory &&
               !(info.kind == FileInfo::Kind::kSymlink && m.env.list_dir(host, &names))) {
      throw AdminError(host + " is not a folder");
    }
  }
  if (m.files.file(m.path("MAILDATA.DBF"))) {
    throw AdminError("a post office exists already in " + m.where() +
                     " (MAILDATA.DBF); it is left as it is");
  }
  std::string error;
  if (!create_table(m.files, m.path("MAILDATA.DBF"), user_table_fields(), &error)) {
    throw AdminError(error);
  }
  m.open_exclusive();
  m.table.index_on("name", m.path("MAILUSER"));
  m.table.close();
}

std::string PostOffice::Impl::mail_dir_host(const std::string& maildir, bool* exists) {
  std::string host, error;
  std::string full = is_absolute(maildir) ? maildir : path(maildir);
  if (!files.host_path(full, &host, &error)) throw AdminError("MAILDIR " + maildir + ": " + error);
  FileInfo info = env.stat(host);
  if (info.kind != FileInfo::Kind::kDirectory && info.kind != FileInfo::Kind::kMissing) {
    throw AdminError("MAILDIR " + maildir + " (" + host + ") exists and is not a folder");
  }
  *exists = info.kind == FileInfo::Kind::kDirectory;
  return host;
}

std::string PostOffice::make_mail_dir(const std::string& maildir, const std::string& name) {
  Impl& m = *impl_;
  bool exists;
  std::string host = m.mail_dir_host(maildir, &exists);
  if (exists) {
    m.owner_warnings(host, name);  // its rights are the administrator's choice
    return host;
  }
  // Folders above the mail directory are made as for mkdir -p.
  for (size_t slash = host.find('/', 1); slash != std::string::npos;
       slash = host.find('/', slash + 1)) {
    std::string prefix = host.substr(0, slash);
    if (m.env.stat(prefix).kind == FileInfo::Kind::kMissing && !m.env.make_dir(prefix, 0755)) {
      throw AdminError("cannot create the folder " + prefix + ": " + std::strerror(errno));
    }
  }
  if (!m.env.make_dir(host, 0700)) {
    throw AdminError("cannot create the mail directory " + host + ": " + std::strerror(errno));
  }
  // Rights are set through a descriptor of the folder just made, so that nobody can swap a
  // link in under the name between the mkdir and the chown.
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw AdminError("cannot open " + host + ": " + std::strerror(errno));
  // The owner reads and deletes; everybody else may only drop files in (and, the folder
  // being sticky, never remove what others dropped).
  std::string failure;
  if (::fchmod(fd, 01733) != 0) {
    failure = "cannot set the rights of " + host + ": " + std::strerror(errno);
  } else if (::geteuid() == 0) {
    struct passwd* pw = ::getpwnam(lower(name).c_str());
    if (pw == nullptr) pw = ::getpwnam(name.c_str());
    if (pw != nullptr && ::fchown(fd, pw->pw_uid, pw->pw_gid) != 0) {
      failure = "cannot give " + host + " to " + pw->pw_name + ": " + std::strerror(errno);
    }
  }
  ::close(fd);
  if (!failure.empty()) throw AdminError(failure);
  m.owner_warnings(host, name);
  return host;
}

UserRow PostOffice::add(UserRow row) {
  Impl& m = *impl_;
  std::string typed_dir = trim(row.maildir);
  std::string problem = normalize_user(&row);
  if (!problem.empty()) throw AdminError(problem);
  m.open_shared();
  if (m.exists(row.name)) {
    m.table.close();
    throw AdminError("a user " + row.name + " exists already");
  }
  // Created as typed; the program finds it whatever the case of the stored name.
  if (!row.maildir.empty()) row.maildir_host = make_mail_dir(typed_dir, row.name);
  m.append(row);
  m.table.close();
  return row;
}

std::vector<UserRow> PostOffice::list() {
  Impl& m = *impl_;
  m.open_shared();
  std::vector<UserRow> rows;
  for (m.table.go_top(); !m.table.eof(); m.table.skip()) {
    UserRow row;
    for (const auto& f : kFields) row.*f.member = trim(m.table.get(f.name));
    rows.push_back(row);
  }
  m.table.close();
  return rows;
}

std::string PostOffice::export_csv() {
  std::string out = csv_line(kUserColumns);
  for (const auto& row : list()) {
    std::vector<std::string> v;
    for (const auto& f : kFields) v.push_back(row.*f.member);
    out += csv_line(v);
  }
  return out;
}

int PostOffice::import_csv(const std::string& text) {
  Impl& m = *impl_;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> lines;
  std::string error;
  if (!parse_csv(text, &rows, &lines, &error)) throw AdminError(error);
  if (rows.empty()) throw AdminError("the file is empty; the first line must name the columns");
  // The header names the columns, in any order.
  std::vector<int> column(std::size(kFields), -1);
  for (size_t i = 0; i < rows[0].size(); ++i) {
    std::string name = upper(trim(rows[0][i]));
    size_t k = 0;
    while (k < std::size(kFields) && name != kFields[k].name) ++k;
    if (k == std::size(kFields)) {
      throw AdminError("line 1: unknown column \"" + rows[0][i] + "\"; the columns are " +
                       csv_line(kUserColumns).substr(0, csv_line(kUserColumns).size() - 1));
    }
    if (column[k] >= 0) throw AdminError("line 1: column " + name + " appears twice");
    column[k] = static_cast<int>(i);
  }
  if (column[0] < 0) throw AdminError("line 1: the column NAME is missing");

  std::vector<UserRow> users;
  std::vector<int> user_lines;
  std::map<std::string, int> seen;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& fields = rows[r];
    std::string at = "line " + std::to_string(lines[r]) + ": ";
    bool blank = true;
    for (const auto& f : fields) blank = blank && trim(f).empty();
    if (blank) continue;
    if (fields.size() != rows[0].size()) {
      throw AdminError(at + std::to_string(fields.size()) + " fields where the header has " +
                       std::to_string(rows[0].size()));
    }
    UserRow row;
    for (size_t k = 0; k < std::size(kFields); ++k) {
      if (column[k] >= 0) row.*kFields[k].member = fields[static_cast<size_t>(column[k])];
    }
    std::string typed_dir = trim(row.maildir);
    std::string problem = normalize_user(&row);
    if (!problem.empty()) throw AdminError(at + problem);
    row.maildir_host = typed_dir;  // created as typed, below
    if (!typed_dir.empty()) {
      bool exists;
      try {
        m.mail_dir_host(typed_dir, &exists);
      } catch (const AdminError& e) {
        throw AdminError(at + e.what());
      }
    }
    auto [it, fresh] = seen.emplace(row.name, lines[r]);
    if (!fresh) {
      throw AdminError(at + "the user " + row.name + " is already on line " +
                       std::to_string(it->second));
    }
    users.push_back(row);
    user_lines.push_back(lines[r]);
  }
  m.open_shared();
  for (size_t i = 0; i < users.size(); ++i) {
    if (m.exists(users[i].name)) {
      m.table.close();
      throw AdminError("line " + std::to_string(user_lines[i]) + ": a user " + users[i].name +
                       " exists already");
    }
  }
  for (const auto& u : users) {
    if (!u.maildir.empty()) {
      try {
        make_mail_dir(u.maildir_host, u.name);
      } catch (...) {
        m.table.close();
        throw;
      }
    }
  }
  for (const auto& u : users) m.append(u);
  m.table.close();
  return static_cast<int>(users.size());
}

std::vector<std::string> PostOffice::check() {
  Impl& m = *impl_;
  m.need_table();
  std::string ntx = m.path(std::string("MAILUSER") + indexext());
  if (!m.files.file(ntx)) {
    auto damage = check_table(m.files, m.path("MAILDATA.DBF"), "");
    damage.insert(damage.begin(), "the index " + ntx + " is missing");
    return damage;
  }
  return check_table(m.files, m.path("MAILDATA.DBF"), ntx);
}

void PostOffice::reindex() {
  Impl& m = *impl_;
  m.open_exclusive();
  m.table.index_on("name", m.path("MAILUSER"));
  m.table.close();
}

void PostOffice::pack() {
  Impl& m = *impl_;
  m.open_exclusive();
  bool indexed = m.files.file(m.path(std::string("MAILUSER") + indexext()));
  if (indexed) m.table.set_index(m.path("MAILUSER"));
  m.table.pack();
  if (!indexed) m.table.index_on("name", m.path("MAILUSER"));
  m.table.close();
}

}  // namespace tavimo
