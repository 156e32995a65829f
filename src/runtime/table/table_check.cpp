/*
 * Writes an empty table to disk, and inspects an existing table together with its index. The check
 * takes a shared open lock, then the append and index locks, and holds all three until it returns.
 * It judges the header first, loads the records into memory, then walks the index and compares
 * each entry with the key computed from its record. Findings gather as lines of text, and one that
 * makes the later steps impossible ends the check with what was found so far.
 */
#include "runtime/table/table_check.hh"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/os/files.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/ntx.hh"
#include "runtime/table/table_locks.hh"

namespace tavimo {

namespace {

// Page access for a tree that is only read: a short read counts as a failure, and every write is
// refused.
struct FdIo : ntx::PageIo {
  Env* env = nullptr;
  int fd = -1;
  bool read(uint32_t offset, unsigned char* buf) override {
    return env->pread(fd, buf, ntx::kPage, offset) == long(ntx::kPage);
  }
  bool write(uint32_t, const unsigned char*) override { return false; }
  uint64_t size() override { return env->file_size(fd); }
};

// Closes the descriptor on every way out of a function. Code that closes it earlier must set fd to
// -1, or it would be closed twice.
struct Fd {
  Env& env;
  int fd = -1;
  ~Fd() {
    if (fd >= 0) env.close(fd);
  }
};

}  // namespace

std::vector<FieldDesc> user_table_fields() {
  return {{"NAME", 'C', 16, 0},     {"MAILDIR", 'C', 40, 0},  {"COMMAND", 'C', 80, 0},
          {"FULLNAME", 'C', 24, 0}, {"LOCATION", 'C', 20, 0}, {"PHONE", 'C', 8, 0},
          {"GROUPS", 'C', 8, 0}};
}

// `error` is written without a null check, so callers must pass a string. The fields are checked
// before the file is created, so a refused field list leaves nothing on disk.
bool create_table(Files& files, const std::string& dbf, const std::vector<FieldDesc>& fields,
                  std::string* error) {
  Env& env = files.env();
  for (const FieldDesc& f : fields) {
    if (f.name.empty() || f.name.size() > 10 || f.width < 1 || f.width > 255) {
      *error = "field " + f.name + " cannot be stored in a dBase table";
      return false;
    }
  }
  if (fields.empty()) {
    *error = "a table needs at least one field";
    return false;
  }
  std::string host;
  if (!files.host_path(dbf, &host, error)) return false;
  Fd out{env, env.create_new(host)};
  if (out.fd < 0) {
    *error = host + ": " + std::strerror(errno);
    return false;
  }
  LocalTime t = env.now();
  std::string bytes = dbf::make_header(fields, t.year, t.month, t.day, 0);
  // With no records yet, the end mark follows the header directly.
  bytes += char(dbf::kEof);
  if (!env.pwrite(out.fd, bytes.data(), bytes.size(), 0) || !env.sync(out.fd)) {
    *error = host + ": " + std::strerror(errno);
    // The message is built first because close may change errno. The half-made file is then
    // removed, so that a later attempt is not refused because the name exists.
    env.close(out.fd);
    out.fd = -1;
    env.remove(host);
    return false;
  }
  return true;
}

std::vector<std::string> check_table(Files& files, const std::string& dbf_name,
                                     const std::string& ntx_name,
                                     std::vector<SharedKey>* duplicates, Progress* progress) {
  Progress& shown = progress ? *progress : Progress::none();
  std::vector<std::string> out;
  Env& env = files.env();
  std::string host, err;
  if (!files.host_path(dbf_name, &host, &err)) return {dbf_name + ": " + err};
  Fd t{env, env.open(host, O_RDONLY)};
  if (t.fd < 0) return {dbf_name + ": cannot open: " + std::strerror(errno)};
  // Every copy that has the table open holds this shared; an exclusive holder is packing.
  table_locks::Guard open_lock(env, t.fd, table_locks::kOpen, false, false);
  if (!open_lock.held()) return {dbf_name + ": in exclusive use by another copy; try later"};
  // Appends and index changes wait while the check reads, so that what it reads is one state
  // of table and index rather than a change half seen.
  table_locks::Guard append_lock(env, t.fd, table_locks::kAppend, false, true);
  table_locks::Guard index_lock(env, t.fd, table_locks::kIndex, false, true);

  uint64_t size = env.file_size(t.fd);
  // Large enough for any header, since the format keeps the header length in 16 bits. A smaller
  // file is read whole.
  std::string head(std::min<uint64_t>(size, 65536 + 32), '\0');
  long got = env.pread(t.fd, head.data(), head.size(), 0);
  // A failed read leaves an empty head, which parse_header then judges like any other content.
  head.resize(got > 0 ? size_t(got) : 0);
  // Read after the count: an append under way writes its record before the count.
  size = env.file_size(t.fd);
  dbf::Header h;
  std::string why;
  dbf::Verdict v = dbf::parse_header(head, size, &h, &why);
  if (v == dbf::Verdict::kNotTable) return {dbf_name + ": " + why};
  if (v == dbf::Verdict::kDamaged) {
    out.push_back(dbf_name + ": " + why);
    // Without a record length no record can be located, and the division below would be by zero.
    if (h.record_len == 0) return out;
    // Whole records only: with a 257-byte header, 197-byte records and a 700-byte file, 443 / 197
    // gives 2.
    uint64_t fit = size > h.header_len ? (size - h.header_len) / h.record_len : 0;
    out.push_back(dbf_name + ": the file holds " + std::to_string(fit) + " whole records");
    // Lowering the count keeps the reads below inside the file, so the records that do exist are
    // still checked.
    if (h.reccount > fit) h.reccount = uint32_t(fit);
  }
  const bool unfinished = head.size() > dbf::kTransactionOffset && head[dbf::kTransactionOffset];
  if (unfinished) {
    // record_pos(reccount + 1) is the first byte after the published records. The division below
    // ignores a tail shorter than one record, such as a lone end mark.
    uint64_t past = size > h.record_pos(h.reccount + 1) ? size - h.record_pos(h.reccount + 1) : 0;
    if (past / h.record_len > 0)
      out.push_back(dbf_name + ": a batch of " + std::to_string(past / h.record_len) +
                    " records was cut short and never published; the next change to the table "
                    "removes it");
    else
      out.push_back(dbf_name +
                    ": a change was cut short by a copy that stopped; the next copy "
                    "that may write the table finishes it");
  }
  // Records: the deletion mark and, for the index, their keys.
  std::vector<char> marks(h.reccount);
  std::string recs;
  {
    // About 1 MiB per read: records of 197 bytes are taken 5322 at a time.
    const uint32_t chunk = std::max<uint32_t>(1, (1u << 20) / h.record_len);
    std::string buf;
    shown.begin("reading the table", h.reccount);
    for (uint32_t first = 1; first <= h.reccount; first += chunk) {
      shown.at(first - 1);
      uint32_t n = std::min(chunk, h.reccount - first + 1);
      buf.resize(size_t(n) * h.record_len);
      if (env.pread(t.fd, buf.data(), buf.size(), h.record_pos(first)) != long(buf.size())) {
        out.push_back(dbf_name + ": cannot read record " + std::to_string(first));
        return out;
      }
      // The records are kept back to back, so record n starts at (n - 1) * record_len. The index
      // check below finds them by that rule.
      recs += buf;
    }
  }
  for (uint32_t i = 0; i < h.reccount; ++i) {
    char m = recs[size_t(i) * h.record_len];
    marks[i] = m;
    if (m != ' ' && m != '*')
      out.push_back(dbf_name + ": record " + std::to_string(i + 1) + " has deletion mark " +
                    std::to_string(static_cast<unsigned char>(m)));
  }
  if (ntx_name.empty()) return out;

  std::string ihost;
  if (!files.host_path(ntx_name, &ihost, &err)) {
    out.push_back(ntx_name + ": " + err);
    return out;
  }
  Fd ix{env, env.open(ihost, O_RDONLY)};
  if (ix.fd < 0) {
    out.push_back(ntx_name + ": cannot open: " + std::strerror(errno));
    return out;
  }
  FdIo io;
  io.env = &env;
  io.fd = ix.fd;
  ntx::Tree tree(io);
  std::vector<ntx::Entry> entries;
  shown.begin("reading the index", 0);
  // Damage that stops the walk is reported as one line and ends the check, because a partial list
  // of entries would make sound records look missing.
  try {
    tree.load_header();
    tree.walk(&entries);
  } catch (const ntx::Corrupt& c) {
    out.push_back(ntx_name + ": " + c.why);
    return out;
  }
  std::vector<dbf::KeyPart> parts;
  int width = 0;
  if (!dbf::parse_key(tree.header().key_expr, h, &parts, &width)) {
    out.push_back(ntx_name + ": key expression \"" + tree.header().key_expr +
                  "\" does not name fields of the table");
    return out;
  }
  // Keys of different widths could not match, so one line here replaces a mismatch for every
  // record.
  if (width != tree.header().key_size) {
    out.push_back(ntx_name + ": key size " + std::to_string(tree.header().key_size) +
                  " does not match the key expression (" + std::to_string(width) + ")");
    return out;
  }
  // Counts the entries for each record number. Numbers start at 1, so slot 0 stays unused.
  std::vector<int> seen(h.reccount + 1, 0);
  shown.begin("checking the index", entries.size());
  for (const ntx::Entry& e : entries) {
    shown.at(size_t(&e - entries.data()));
    if (unfinished && e.recno > h.reccount) continue;  // said above
    if (e.recno == 0 || e.recno > h.reccount) {
      out.push_back(ntx_name + ": key \"" + e.key + "\" names record " + std::to_string(e.recno) +
                    ", beyond the " + std::to_string(h.reccount) + " records");
      continue;
    }
    // Tested against exactly 2, so a record listed three or more times is still reported once.
    if (++seen[e.recno] == 2)
      out.push_back(ntx_name + ": record " + std::to_string(e.recno) + " is listed twice");
    std::string k = dbf::key_of(h, parts, recs.data() + size_t(e.recno - 1) * h.record_len);
    if (k != e.key)
      out.push_back(ntx_name + ": key \"" + e.key + "\" of record " + std::to_string(e.recno) +
                    " does not match the record (\"" + k + "\")");
  }
  // Records with a deletion mark are expected in the index too, and are reported when absent.
  for (uint32_t n = 1; n <= h.reccount; ++n)
    if (seen[n] == 0) out.push_back(ntx_name + ": record " + std::to_string(n) + " is missing");
  if (duplicates) {
    // Equal keys are neighbours in the index.
    const ntx::Entry* prev = nullptr;
    for (const ntx::Entry& e : entries) {
      // Marked and out-of-range entries do not become `prev`, so they do not separate equal keys
      // on either side of them. With key A on records 3, 5 (marked), 9 and 12, the result is one
      // SharedKey holding 3, 9 and 12.
      if (e.recno == 0 || e.recno > h.reccount || marks[e.recno - 1] == '*') continue;
      if (prev && prev->key == e.key) {
        // The first clash opens the group with the earlier record, and further equal keys only add
        // their own number.
        if (duplicates->empty() || duplicates->back().key != e.key)
          duplicates->push_back(SharedKey{e.key, {prev->recno}});
        duplicates->back().records.push_back(e.recno);
      }
      prev = &e;
    }
  }
  return out;
}

}  // namespace tavimo
