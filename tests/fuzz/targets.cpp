#include "targets.hh"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "directory/postoffice.hh"
#include "mail/inbound_message.hh"
#include "mail/maildir.hh"
#include "mail/mbox.hh"
#include "mail/rfc5322_export.hh"
#include "runtime/expr/expr.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/memfile.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_workspace.hh"
#include "runtime/term/screen.hh"
#include "runtime/text/decode.hh"
#include "runtime/widgets/memoedit.hh"
#include "session/expansion.hh"

namespace tavimo::fuzz {
namespace {

// Every report ends the attempt; none may crash or read out of bounds on the way.
struct Reported {};
class Throwing : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& d, const std::string& model,
                   const std::vector<std::optional<Value>>& ops) override {
    // Division by zero does not end the attempt, so the rest of the expression is still evaluated:
    // 7 % 0 yields its first operand, 7, and 7 / 0 yields 0.
    if (d.rfind("zero divide", 0) == 0)
      return model.find('%') != std::string::npos && !ops.empty() && ops[0] ? *ops[0] : 0.0;
    throw Reported{};
  }
  void undef_error(const ErrorWhere&, const std::string&, const std::string&) override {
    throw Reported{};
  }
  void misc_error(const ErrorWhere&, const std::string&) override { throw Reported{}; }
  // A failed open returns false instead of throwing; callers see it in the result of use or
  // set_index.
  bool open_error(const ErrorWhere&, const std::string&, const std::string&, bool) override {
    return false;
  }
  void db_error(const ErrorWhere&, const std::string&) override { throw Reported{}; }
  bool print_error(const ErrorWhere&) override { throw PrintAbandoned{}; }
};

// A scratch directory per process, reused by every input and removed at the end. Never freed:
// the removal at exit runs after the destructors of statics made before it.
const std::string& scratch() {
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavimo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return new std::string(tmpl);
  }();
  static const bool removed_at_exit = std::atexit([] { std::filesystem::remove_all(*dir); }) == 0;
  (void)removed_at_exit;
  return *dir;
}

void write_file(const std::string& path, std::string_view bytes) {
  // Truncation keeps the tail of a longer earlier input out of this one. The temporary stream
  // closes at the end of the statement, so the bytes are written out before a reader opens the
  // file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// The files of the targets live in the scratch directory, and so must every mail directory an
// import makes: paths elsewhere are refused (the fuzzer runs as root), and every drive letter
// is a folder of the scratch directory.
class Jail : public EnvWrapper {
 public:
  Jail() : EnvWrapper(Env::posix()) {}
  int open(const std::string& p, int f) override {
    return inside(p) ? EnvWrapper::open(p, f) : refuse(-1);
  }
  int create_new(const std::string& p, unsigned m) override {
    return inside(p) ? EnvWrapper::create_new(p, m) : refuse(-1);
  }
  bool rename_noreplace(const std::string& f, const std::string& t) override {
    return inside(f) && inside(t) ? EnvWrapper::rename_noreplace(f, t) : refuse(false);
  }
  bool rename_replace(const std::string& f, const std::string& t) override {
    return inside(f) && inside(t) ? EnvWrapper::rename_replace(f, t) : refuse(false);
  }
  bool remove(const std::string& p) override {
    return inside(p) ? EnvWrapper::remove(p) : refuse(false);
  }
  bool make_dir(const std::string& p, unsigned m) override {
    return inside(p) ? EnvWrapper::make_dir(p, m) : refuse(false);
  }
  bool chmod(const std::string& p, unsigned m) override {
    return inside(p) ? EnvWrapper::chmod(p, m) : refuse(false);
  }
  bool chown(const std::string& p, int u, int g) override {
    return inside(p) ? EnvWrapper::chown(p, u, g) : refuse(false);
  }
  // Descriptors come only from inside; a name below one stays inside.
  bool rename_at(int fd, const std::string& f, int td, const std::string& t) override {
    return leaf(f) && leaf(t) ? EnvWrapper::rename_at(fd, f, td, t) : refuse(false);
  }
  bool remove_at(int d, const std::string& n) override {
    return leaf(n) ? EnvWrapper::remove_at(d, n) : refuse(false);
  }
  int open_at(int d, const std::string& n, int f) override {
    return leaf(n) ? EnvWrapper::open_at(d, n, f) : refuse(-1);
  }
  bool change_dir(const std::string&) override { return refuse(false); }
  // Whether the disk keeps the bytes is not what is fuzzed; a flush would cost most of a run.
  bool sync(int) override { return true; }
  int run(const std::vector<std::string>&) override { return refuse(-1); }
  std::string getenv(const std::string& n) override {
    if (n.size() == 14 && n.rfind("TAVIMO_DRIVE_", 0) == 0) return scratch() + "/drive";
    return EnvWrapper::getenv(n);
  }

 private:
  template <typename T>
  static T refuse(T value) {
    errno = EACCES;
    return value;
  }
  static bool leaf(const std::string& name) {
    return name.find('/') == std::string::npos && name != "..";
  }
  static bool inside(const std::string& p) {
    const std::string& root = scratch();
    if (p.compare(0, root.size(), root) != 0 || (p.size() > root.size() && p[root.size()] != '/'))
      return false;
    return p.find("/..") == std::string::npos;
  }
};

Jail& jail() {
  static Jail env;
  return env;
}

struct World {
  Throwing errors;
  TableWorkspace ws{errors, jail(), TableSettings{true, true}};
  Files& files = ws.files;
  Table& table = ws.table;
};

void walk(Table& t) {
  int guard = 0;
  // The guard stops the walk after 10000 records, since a damaged index may lead round in a circle
  // and never reach the end.
  for (t.go_top(); !t.eof() && guard < 10000; t.skip(1), ++guard)
    for (const auto& f : t.fields()) (void)t.get(f.name);
  t.seek("BOB ");
  t.seek(std::string(40, 'Z'));
  t.go_bottom();
}

// What the program does to a table it trusts: change a record, add one, mark one.
void change(Table& t) {
  auto fill = [&t] {
    for (const auto& f : t.fields())
      if (f.type == 'C') t.put(f.name, "BOB");
  };
  t.go_top();
  if (!t.eof() && t.lock()) {
    fill();
    t.unlock();
  }
  if (t.append_blank()) {
    fill();
    t.delete_record();
    t.unlock();
  }
  t.commit();
}

// A small sound table whose index the ntx target replaces, written anew for every input from
// the bytes made once: the target changes it.
std::string sound_table() {
  static const std::string bytes = [] {
    std::string p = scratch() + "/SOUND.DBF";
    World w;
    std::string error;
    unlink(p.c_str());
    create_table(w.files, p, user_table_fields(), &error);
    w.table.use(p, true);
    for (const char* name : {"ALICE", "BOB", "BOBBY", "CAROL"}) {
      w.table.append_blank();
      w.table.put("NAME", name);
    }
    w.table.close();
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string path = scratch() + "/SOUND.DBF";
  write_file(path, bytes);
  return path;
}

// A new post office in the scratch directory, what an earlier input left removed.
std::unique_ptr<PostOffice> fresh_post_office(Env& env, const std::string& name) {
  std::string dir = scratch() + "/" + name;
  std::filesystem::remove_all(dir);
  auto po = std::make_unique<PostOffice>(env, dir);
  po->set_wait(false, [](const std::string&) {});
  po->set_warnings([](const std::string&) {});
  po->init();
  return po;
}

// Damage found in a post office is a fault: every import leaves its table sound.
void expect_sound(PostOffice& po) {
  if (!po.check().empty()) std::abort();
}

bool lone_empty(const std::vector<std::string>& row) {
  return row.size() == 1 && row[0].empty();
}

}  // namespace

void dbf(std::string_view bytes) {
  std::string path = scratch() + "/FUZZ.DBF";
  write_file(path, bytes);
  World w;
  try {
    if (w.table.use(path, false)) walk(w.table);
  } catch (const Reported&) {
  }
  try {
    if (w.table.use(path, false)) change(w.table);
  } catch (const Reported&) {
  }
  w.table.close();
  (void)check_table(w.files, path, "");
}

void ntx(std::string_view bytes) {
  const std::string dbf_path = sound_table();
  std::string path = scratch() + "/FUZZ.NTX";
  write_file(path, bytes);
  World w;
  try {
    if (w.table.use(dbf_path, false) && w.table.set_index(path)) walk(w.table);
  } catch (const Reported&) {
  }
  try {
    if (w.table.use(dbf_path, false) && w.table.set_index(path)) change(w.table);
  } catch (const Reported&) {
  }
  w.table.close();
  (void)check_table(w.files, dbf_path, path);
}

void memfile(std::string_view bytes) {
  std::string path = scratch() + "/fuzz.mem";
  write_file(path, bytes);
  // What was read is saved and read back the same.
  std::vector<MemVar> vars = load_memfile(jail(), path);
  std::string saved = scratch() + "/saved.mem";
  if (!save_memfile(jail(), saved, vars)) std::abort();
  std::vector<MemVar> again = load_memfile(jail(), saved);
  auto same = [](const MemVar& a, const MemVar& b) {
    return a.name == b.name && a.value == b.value;
  };
  if (!std::equal(vars.begin(), vars.end(), again.begin(), again.end(), same)) std::abort();
}

void expr(std::string_view bytes) {
  Throwing errors;
  MapScope names;
  // With two names defined, inputs can get past the undefined-name report and work on real values,
  // one holding a control character and one a trailing blank.
  names.vars["ESC"] = std::string("\x1b");
  names.vars["USER"] = std::string("BOB ");
  FunctionTable functions;
  add_expansion_function(functions);
  ExprContext ctx{names, functions, errors, {"FUZZ", 0}};
  std::string text(bytes);
  (void)expr_type(text, ctx);
  // Evaluation and expansion have separate try blocks, so a report from the first does not keep
  // the second from running.
  try {
    (void)expr_eval(text, ctx);
  } catch (const Reported&) {
  }
  try {
    (void)expansion(text, ctx);
  } catch (const Reported&) {
  }
}

void text(std::string_view bytes) {
  std::u32string shown = decode_text(bytes);
  for (char32_t c : shown)
    if (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0)) std::abort();  // would reach the terminal
  std::string s(bytes);
  (void)hardcr(s);
  (void)mlcount(s, 79);
  (void)memoline(s, 79, 2);
}

void csv(std::string_view bytes) {
  // What is read comes back the same when written out and read again (a row of one empty
  // field is a blank line, which reading skips).
  std::string input(bytes);
  std::vector<std::vector<std::string>> rows, again;
  std::vector<int> lines;
  std::string error;
  if (parse_csv(input, &rows, &lines, &error)) {
    std::erase_if(rows, lone_empty);
    std::string written;
    for (const auto& row : rows) written += csv_line(row);
    if (!parse_csv(written, &again, &lines, &error) || again != rows) std::abort();
  }

  // The import takes all rows or none and leaves a sound table; what it took exports and
  // imports again unchanged.
  std::filesystem::remove_all(scratch() + "/drive");
  std::filesystem::create_directory(scratch() + "/drive");
  auto po = fresh_post_office(jail(), "po");
  int added = -1;
  try {
    added = po->import_csv(input);
  } catch (const AdminError&) {
  }
  expect_sound(*po);
  if (added < 0) {
    if (!po->list().empty()) std::abort();
    return;
  }
  if (po->list().size() != size_t(added)) std::abort();
  std::string exported = po->export_csv();
  auto copy = fresh_post_office(jail(), "copy");
  if (copy->import_csv(exported) != added || copy->export_csv() != exported) std::abort();
  expect_sound(*copy);
}

void mime(std::string_view bytes) {
  InboundMessage m;
  std::string error;
  // Refusing a message is a valid outcome; only converted text has to meet the checks below.
  if (!convert_inbound(bytes, &m, &error)) return;
  const std::string& r = m.readable;
  for (size_t i = 0; i < r.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(r[i]);
    // In UTF-8 the controls U+0080 to U+009F are C2 followed by 80 to 9F. C2 9B is caught, while
    // C2 A0, the no-break space, passes.
    const bool c1 = c == 0xC2 && i + 1 < r.size() && static_cast<unsigned char>(r[i + 1]) <= 0x9F;
    if ((c < 32 && c != '\r' && c != '\n' && c != '\t') || c == 127 || c1) std::abort();
  }
  if (!is_utf8(r)) std::abort();
}

void mbox(std::string_view bytes) {
  // As a mailbox to import: every message converted, nothing left that drives a terminal.
  for (MailboxMessage& m : read_mbox(bytes)) {
    InboundMessage in;
    std::string error;
    if (!convert_inbound(m.raw, &in, &error)) continue;
    for (unsigned char c : in.readable)
      if ((c < 32 && c != '\r' && c != '\n' && c != '\t') || c == 127) std::abort();
  }
  (void)maildir_seen(std::string(bytes.substr(0, 80)));
  // As a mail file to export: the message written to an mbox reads back as it was.
  MailFile file;
  file.name = "A0100000.NEW";
  file.bytes = bytes;
  const ExportedMessage m = export_message(file, {"BOB", {"example.org"}, {}});
  std::string out;
  append_mbox_message(&out, m.envelope_sender, m.date, m.text, "");
  const std::vector<MailboxMessage> back = read_mbox(out);
  if (back.size() != 1 || back[0].raw != m.text) std::abort();
}

}  // namespace tavimo::fuzz
