/*
 * Runs one input through the readers of tables, indexes, settings, expressions and mail; a crash,
 * an escaping exception or std::abort marks it as failing. Readers that need a file get the bytes
 * through the scratch directory, where the next input overwrites them. The table and index targets
 * work in a World whose error handler turns most reports into exceptions, which they catch before
 * closing the table and checking the files once more. The text and mail targets also test what
 * comes out: no control characters for the terminal, and an exported message that reads back
 * unchanged.
 */
#include "targets.hh"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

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

// A scratch directory per process, reused by every input.
const std::string& scratch() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavimo-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
  }();
  return dir;
}

void write_file(const std::string& path, std::string_view bytes) {
  // Truncation keeps the tail of a longer earlier input out of this one. The temporary stream
  // closes at the end of the statement, so the bytes are written out before a reader opens the
  // file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

struct World {
  Throwing errors;
  TableWorkspace ws{errors, Env::posix(), TableSettings{true, true}};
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

// A small sound table whose index the ntx target replaces.
const std::string& sound_table() {
  static const std::string path = [] {
    std::string p = scratch() + "/SOUND.DBF";
    World w;
    std::string error;
    unlink(p.c_str());
    create_table(w.files, p, user_table_fields(), &error);
    w.table.use(p, true);
    // BOBBY starts with BOB, so the trailing blank in walk's seek for "BOB " tells the two apart;
    // its key of Z's sorts after all four names.
    for (const char* name : {"ALICE", "BOB", "BOBBY", "CAROL"}) {
      w.table.append_blank();
      w.table.put("NAME", name);
    }
    w.table.close();
    return p;
  }();
  return path;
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
  // A report may have left walk with the table still open, so it is closed here on both paths
  // before check_table opens the file itself.
  w.table.close();
  (void)check_table(w.files, path, "");
}

void ntx(std::string_view bytes) {
  const std::string& dbf_path = sound_table();
  std::string path = scratch() + "/FUZZ.NTX";
  write_file(path, bytes);
  World w;
  try {
    // The index is tried only on an open table, and walk only reads, so the shared sound table
    // stays the same for the next input.
    if (w.table.use(dbf_path, false) && w.table.set_index(path)) walk(w.table);
  } catch (const Reported&) {
  }
  w.table.close();
  (void)check_table(w.files, dbf_path, path);
}

void memfile(std::string_view bytes) {
  std::string path = scratch() + "/fuzz.mem";
  write_file(path, bytes);
  for (const MemVar& v : load_memfile(Env::posix(), path)) (void)v.value.size();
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
  const ExportedMessage m = export_message(file, {"BOB", "example.org"});
  std::string out;
  append_mbox_message(&out, m.envelope_sender, m.date, m.text, "");
  const std::vector<MailboxMessage> back = read_mbox(out);
  // A body line starting with "From " could be taken for the start of another message, so both the
  // count of one and the exact text are compared.
  if (back.size() != 1 || back[0].raw != m.text) std::abort();
}

}  // namespace tavimo::fuzz
