#include "runtime/table/table.hh"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/os/remote_fs.hh"
#include "runtime/table/table_cursor.hh"
#include "runtime/table/table_locks.hh"
#include "runtime/table/table_replace.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace locks = table_locks;
using dbf::KeyPart;
using dbf::parse_key;
using namespace table_errors;

namespace {

bool access_denied(int e) {
  return e == EACCES || e == EPERM || e == EROFS;
}

// The file open on `fd` is no longer the one named `host`: removed, or renamed over. Both
// tests, since over NFS a file replaced while open on this client keeps a hidden name.
bool replaced(Env& env, int fd, const std::string& host) {
  FileInfo open = env.fstat(fd);
  if (open.kind == FileInfo::Kind::kMissing || open.links == 0) return true;
  FileInfo named = env.stat(host);
  if (named.kind == FileInfo::Kind::kSymlink) return false;
  return named.kind != FileInfo::Kind::kRegular || named.dev != open.dev || named.ino != open.ino;
}

// "name" -> "name.DBF"; a name whose last component has a dot keeps its extension.
std::string with_ext(const std::string& name, const char* ext) {
  size_t slash = name.find_last_of("/\\:");
  size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  return dot == std::string::npos ? name + ext : name;
}

// Puts `value` into field i of `rec`, cut to the field's width and padded with blanks (on the
// left for numbers).
void fill_field(const dbf::Header& hdr, int i, const std::string& value, std::string* rec) {
  const FieldDesc& f = hdr.fields[size_t(i)];
  size_t w = size_t(f.width);
  std::string v = value.substr(0, w);
  if (f.type == 'N' || f.type == 'F')
    v = std::string(w - v.size(), ' ') + v;
  else
    v += std::string(w - v.size(), ' ');
  rec->replace(hdr.offsets[size_t(i)], w, v);
}

}  // namespace

struct Table::Impl : TableCursor {
  using TableCursor::TableCursor;

  void close_all() {
    drop_ahead();
    detach_index();
    if (fd >= 0) {
      release_locks();
      // Given back before the close: on a file server the close gives it back only some time
      // later, and a copy on another workstation that opens at once would be refused.
      env().unlock(fd, locks::kOpen, 1);
      env().close(fd);
    }
    fd = -1;
    append_depth = 0;  // the lock went with the descriptor
    ro = excl = false;
    given.clear();
    hdr = dbf::Header{};
    recno = 0;
    at_eof = at_bof = true;
    rec.clear();
  }
};

Table::Table(Files& files, ErrorHandler*& errors, ReadOnlyFallback& fallback,
             const TableSettings& settings)
    : impl_(std::make_unique<Impl>(files, errors, fallback, settings)) {}

Table::~Table() {
  impl_->close_all();
}

bool Table::use(const std::string& name, bool exclusive) {
  Impl& t = *impl_;
  t.close_all();
  neterr_ = false;
  found_ = false;
  const std::string file = with_ext(name, ".DBF");
  for (;;) {
    std::string host;
    bool ro = false;
    int fd = -1;
    if (t.files.host_path(file, &host)) {
      fd = t.fallback.open(t.env(), host, O_RDWR, &ro);
      if (fd < 0 && access_denied(errno)) {
        neterr_ = true;
        return false;
      }
    }
    if (fd >= 0) {
      const bool remote = remote_fs(t.env().fs_magic(fd)) != RemoteFs::kNone;
      bool locked = t.env().lock(fd, locks::kOpen, 1, exclusive, false);
      // On a file server, a copy elsewhere that has just closed the table may hold its lock a
      // moment longer (the release follows the close): asked again a few times, briefly.
      for (int i = 0; !locked && remote && i < 5; ++i) {
        t.env().sleep_ms(10);
        locked = t.env().lock(fd, locks::kOpen, 1, exclusive, false);
      }
      if (!locked) {
        t.env().close(fd);
        neterr_ = true;
        return false;
      }
      if (replaced(t.env(), fd, host)) {
        // A pack put a new file in place while we waited for the lock: open that one.
        t.env().close(fd);
        continue;
      }
      t.remote = remote;
      t.fresh(fd);
      uint64_t size = t.env().file_size(fd);
      std::string head(dbf::kHeaderSize, '\0');
      long got = t.env().pread(fd, head.data(), head.size(), 0);
      head.resize(got > 0 ? size_t(got) : 0);
      dbf::Header h;
      std::string why;
      dbf::Verdict v = dbf::parse_fixed(head, &h, &why);
      if (v == dbf::Verdict::kOk && h.header_len > head.size() && h.header_len <= size) {
        head.resize(h.header_len);
        got = t.env().pread(fd, head.data(), head.size(), 0);
        head.resize(got > 0 ? size_t(got) : 0);
      }
      // The size after the count was read: another copy's append writes its record first.
      size = t.env().file_size(fd);
      if (v == dbf::Verdict::kOk) v = dbf::parse_header(head, size, &h, &why);
      if (v == dbf::Verdict::kOk) {
        t.fd = fd;
        t.ro = ro;
        t.excl = exclusive;
        t.given = name;
        t.host = host;
        t.hdr = std::move(h);
        t.top();
        return true;
      }
      t.env().close(fd);
      if (v == dbf::Verdict::kDamaged) t.db_error(kTableCorrupt);
    }
    if (!t.errors->open_error(t.where().raised(), "USE", file, neterr_)) return false;
  }
}

void Table::close() {
  impl_->close_all();
  found_ = false;
}

bool Table::is_open() const {
  return impl_->fd >= 0;
}
bool Table::read_only() const {
  return impl_->ro;
}
bool Table::exclusive() const {
  return impl_->excl;
}
std::string Table::name() const {
  return impl_->given;
}

bool Table::set_index(const std::string& name) {
  Impl& t = *impl_;
  t.require_table();
  t.drop_ahead();
  t.detach_index();
  const std::string file = with_ext(name, indexext());
  int fd = -1;
  std::string host;
  for (;;) {
    if (t.files.host_path(file, &host)) {
      bool ro = false;
      fd = t.fallback.open(t.env(), host, O_RDWR, &ro);
      if (fd >= 0) break;
    }
    if (!t.errors->open_error(t.where().raised(), "SET INDEX", file, neterr_)) return false;
  }
  t.attach_index(fd, name, host);
  t.fresh(fd);
  // The header must describe a key of this table. Read before the tree, so that a tree found
  // damaged can be built again from that key.
  unsigned char page[ntx::kPage];
  ntx::Header h;
  std::string why;
  bool ok = t.env().pread(fd, page, ntx::kPage, 0) == long(ntx::kPage) &&
            ntx::parse_header(page, &h, &why) &&
            parse_key(h.key_expr, t.hdr, &t.idx->parts, &t.idx->width) &&
            t.idx->width == h.key_size;
  if (ok) t.idx->expr = h.key_expr;
  if (ok) ok = t.with_index(false, [&] { return t.idx->tree->header().key_size == h.key_size; });
  if (!ok) {
    t.detach_index();
    t.db_error(kIndexCorrupt);
  }
  go_top();
  return true;
}

bool Table::index_on(const std::string& key_expr, const std::string& name) {
  Impl& t = *impl_;
  t.require_table();
  t.drop_ahead();
  t.detach_index();
  std::vector<KeyPart> parts;
  int width = 0;
  ntx::Header proto;
  if (!parse_key(key_expr, t.hdr, &parts, &width) || !ntx::make_header(key_expr, width, &proto))
    t.errors->misc_error(t.where().raised(), "expression error");
  const std::string file = with_ext(name, indexext());
  std::string host;
  while (!t.files.host_path(file, &host)) {
    if (!t.errors->open_error(t.where().raised(), "INDEX", file, neterr_)) return false;
  }
  std::string bytes;
  auto build = [&](int old_fd) {
    unsigned char old[ntx::kPage];
    ntx::Header oh;
    std::string why;
    if (old_fd >= 0 && t.env().pread(old_fd, old, ntx::kPage, 0) == long(ntx::kPage) &&
        ntx::parse_header(old, &oh, &why))
      proto.version = uint16_t(oh.version + 1);  // other copies see a new change counter
    t.refresh_count();
    bytes = ntx::build_keys(proto, t.packed_keys(parts));
  };
  int fd = -1;
  if (t.excl && !t.ro) {
    // Nobody else has the table open: the new index is written beside the old one and put in
    // its place whole, so that a crash leaves one or the other.
    Replacement r(t.env(), host);
    if (r.begin() >= 0) {
      int old_fd = t.env().open(host, O_RDONLY);
      build(old_fd);
      if (old_fd >= 0) t.env().close(old_fd);
      if (!t.env().pwrite(r.fd(), bytes.data(), bytes.size(), 0) || !r.commit())
        t.db_error(kWriteError);
      fd = r.take();
    }
  }
  if (fd < 0) {
    // Rewritten in place (a folder that takes no new file, or other copies that have the
    // index open), under the append and index locks with the change marked, so that a crash
    // leaves the mark and the next copy builds it again.
    for (;;) {
      bool ro = false;
      fd = t.env().create_new(host);
      if (fd < 0 && errno == EEXIST) fd = t.fallback.open(t.env(), host, O_RDWR, &ro);
      if (fd >= 0) break;
      if (!t.errors->open_error(t.where().raised(), "INDEX", file, neterr_)) return false;
      if (!t.files.host_path(file, &host)) continue;
    }
    if (!t.excl && !t.take_append_lock(true)) t.db_error(kWriteError);
    Impl::AppendRelease release{t};
    if (t.excl) ++t.append_depth;
    locks::Guard g(t.env(), t.fd, locks::kIndex, true, true);
    if (!t.ro) t.begin_change();
    build(fd);
    if (!t.env().pwrite(fd, bytes.data(), bytes.size(), 0) || !t.env().truncate(fd, bytes.size())) {
      t.env().close(fd);
      t.db_error(kWriteError);
    }
    if (!t.env().sync(fd)) {
      t.env().close(fd);
      t.db_error(kWriteError);
    }
    t.attach_index(fd, name, host);
    t.idx->parts = parts;
    t.idx->width = width;
    t.idx->expr = proto.key_expr;
    // The index names no record past the count now; what a dead writer left is dropped.
    if (!t.ro) t.discard_unpublished(false);
  } else {
    t.attach_index(fd, name, host);
    t.idx->parts = parts;
    t.idx->width = width;
    t.idx->expr = proto.key_expr;
    if (t.unfinished()) t.discard_unpublished(false);
  }
  go_top();
  return true;
}

bool Table::has_index() const {
  return impl_->idx != nullptr;
}

void Table::go_top() {
  found_ = false;
  if (impl_->fd >= 0) impl_->top();
}

void Table::go_bottom() {
  if (impl_->fd >= 0) impl_->bottom();
}

void Table::skip(int n) {
  Impl& t = *impl_;
  if (t.fd < 0) return;
  if (n == 0) {
    t.drop_ahead();
    t.refresh_count();
    if (!t.at_eof) t.rec = t.read_record(t.recno);
    return;
  }
  for (int i = 0; i < std::abs(n); ++i) {
    t.step(n > 0);
    if ((n > 0 && t.at_eof) || (n < 0 && t.at_bof)) break;
  }
}

bool Table::eof() const {
  return impl_->at_eof;
}
bool Table::bof() const {
  return impl_->at_bof;
}

bool Table::seek(const std::string& key) {
  Impl& t = *impl_;
  found_ = false;
  if (t.fd < 0 || !t.idx) return false;
  t.drop_ahead();
  t.refresh_count();
  t.at_bof = false;
  std::string k = key.substr(0, size_t(t.idx->width));
  std::string target = k + std::string(size_t(t.idx->width) - k.size(), '\0');
  std::string r;
  auto e = t.with_index(false, [&] { return t.idx->tree->seek_ge(target, 0); });
  e = t.visible(e, true, &r);
  found_ = e && e->key.compare(0, k.size(), k) == 0;
  if (found_ || t.settings.softseek)
    t.place(e, r);
  else
    t.goto_eof();
  return found_;
}

uint32_t Table::recno() const {
  return impl_->fd >= 0 ? impl_->recno : 0;
}

uint32_t Table::reccount() const {
  if (impl_->fd < 0) return 0;
  impl_->refresh_count();
  return impl_->hdr.reccount;
}

bool Table::deleted() const {
  return !impl_->rec.empty() && impl_->rec[0] == '*';
}

bool Table::has_field(const std::string& name) const {
  return impl_->hdr.field_index(name) >= 0;
}

std::string Table::get(const std::string& field) const {
  const Impl& t = *impl_;
  int i = t.hdr.field_index(field);
  if (i < 0 || t.rec.empty()) return "";
  return t.rec.substr(t.hdr.offsets[size_t(i)], size_t(t.hdr.fields[size_t(i)].width));
}

void Table::put(const std::string& field, const std::string& value) {
  Impl& t = *impl_;
  t.require_table();
  int i = t.hdr.field_index(field);
  if (i < 0) t.errors->undef_error(t.where().raised(), "undefined identifier", upper(field));
  if (t.at_eof) return;
  t.require_lock(t.recno);
  // What was read ahead may name this record under its old key.
  t.drop_ahead();
  std::string old_key = t.idx ? t.key_of(t.rec) : "";
  fill_field(t.hdr, i, value, &t.rec);
  std::string new_key = t.idx ? t.key_of(t.rec) : "";
  if (t.idx && new_key != old_key) {
    // The record and its key change together, as one change under the append and index
    // locks, marked: a crash half way leaves the mark, and the next copy builds the index
    // from the table again.
    if (!t.take_append_lock(true)) t.db_error(kWriteError);
    Impl::AppendRelease release{t};
    bool written = t.with_index(true, [&] {
      t.begin_change();
      if (!t.env().pwrite(t.fd, t.rec.data(), t.rec.size(), t.hdr.record_pos(t.recno)))
        return false;
      t.idx->tree->remove(ntx::Entry{old_key, t.recno});
      t.idx->tree->insert(ntx::Entry{new_key, t.recno});
      t.end_change();
      return true;
    });
    if (!written) t.db_error(kWriteError);
  } else {
    t.write_bytes(t.rec.data(), t.rec.size(), t.hdr.record_pos(t.recno));
  }
  if (t.idx) t.cur_key = new_key;
}

int Table::field_len(const std::string& field) const {
  int i = impl_->hdr.field_index(field);
  return i < 0 ? 0 : impl_->hdr.fields[size_t(i)].width;
}

const std::vector<FieldDesc>& Table::fields() const {
  return impl_->hdr.fields;
}

bool Table::lock() {
  Impl& t = *impl_;
  if (t.fd < 0 || t.at_eof) return false;
  if (t.held.count(t.recno)) return true;
  if (!t.env().lock(t.fd, locks::record(t.recno), 1, true, false)) return false;
  t.release_locks();
  t.held.insert(t.recno);
  t.fresh(t.fd);
  // What another copy committed before we got the lock.
  t.rec = t.read_record(t.recno);
  return true;
}

bool Table::answering() {
  Impl& t = *impl_;
  for (int fd : {t.fd, t.idx ? t.idx->fd : -1}) {
    if (fd < 0) continue;
    if (t.env().fstat(fd).kind == FileInfo::Kind::kMissing && server_not_answering(errno))
      return false;
  }
  return true;
}

void Table::while_unanswered(std::function<void()> wait) {
  impl_->while_unanswered = std::move(wait);
}

void Table::unlock() {
  if (impl_->fd >= 0) impl_->release_locks();
}

bool Table::append_blank() {
  return append_image(dbf::blank_record(impl_->hdr));
}

bool Table::append_image(const std::string& image) {
  Impl& t = *impl_;
  t.require_table();
  neterr_ = false;
  t.release_locks();
  t.drop_ahead();
  Env& env = t.env();
  if (image.size() != t.hdr.record_len) t.db_error("record image of the wrong length");
  if (!t.take_append_lock()) {
    neterr_ = true;
    return false;
  }
  uint32_t n = 0;
  {
    Impl::AppendRelease release{t};
    t.refresh_count();
    n = t.hdr.reccount + 1;
    if (!env.lock(t.fd, locks::record(n), 1, true, false)) {
      neterr_ = true;
      return false;
    }
    t.held.insert(n);
    // Marked first, the record past the count, then the index and the count that publish
    // it, each on disk before the next: a crash anywhere leaves the table as it was, or the
    // mark for the next copy to mend.
    t.begin_change();
    try {
      std::string bytes = image + char(dbf::kEof);
      t.write_bytes(bytes.data(), bytes.size(), t.hdr.record_pos(n));
      if (!env.sync(t.fd)) t.db_error(kWriteError);
      if (t.idx) {
        t.with_index(true, [&] {
          t.idx->tree->insert(ntx::Entry{t.key_of(image), n});
          return 0;
        });
        if (!env.sync(t.idx->fd)) t.db_error(kWriteError);
      }
      t.write_count(n);
      t.end_change();
    } catch (...) {
      // A write that failed (a full disk): undone at once where it can be, else by the next
      // writer.
      if (t.fd >= 0 && t.hdr.reccount < n) {
        try {
          t.discard_unpublished(true);
        } catch (...) {
        }
      }
      throw;
    }
  }
  t.goto_rec(n, image);
  if (t.idx) t.cur_key = t.key_of(image);
  t.at_bof = false;
  return true;
}

bool Table::lock_appends() {
  Impl& t = *impl_;
  t.require_table();
  neterr_ = false;
  if (!t.take_append_lock()) {
    neterr_ = true;
    return false;
  }
  return true;
}

void Table::unlock_appends() {
  if (impl_->fd >= 0) impl_->release_append_lock();
}

bool Table::key_in_use(const std::string& key, uint32_t except) {
  Impl& t = *impl_;
  if (t.fd < 0 || !t.idx) return false;
  t.refresh_count();
  std::string k = key.substr(0, size_t(t.idx->width));
  k.resize(size_t(t.idx->width), ' ');
  std::optional<ntx::Entry> e = t.with_index(false, [&] { return t.idx->tree->seek_ge(k, 0); });
  while (e && e->key == k) {
    std::string r;
    if (e->recno != except && t.entry_record(*e, &r) && r[0] != '*') return true;
    ntx::Entry cur = *e;
    e = t.with_index(false, [&] { return t.idx->tree->seek_ge(cur.key, cur.recno, true); });
  }
  return false;
}

std::vector<std::string> Table::active_keys() {
  Impl& t = *impl_;
  std::vector<std::string> out;
  if (t.fd < 0 || !t.idx) return out;
  t.refresh_count();
  for (ntx::Entry& e : t.all_keys(t.idx->parts, true)) out.push_back(std::move(e.key));
  return out;
}

std::string Table::record_image(
    const std::vector<std::pair<std::string, std::string>>& values) const {
  const Impl& t = *impl_;
  std::string rec = dbf::blank_record(t.hdr);
  for (const auto& [field, value] : values) {
    int i = t.hdr.field_index(field);
    if (i < 0) continue;
    fill_field(t.hdr, i, value, &rec);
  }
  return rec;
}

bool Table::field_slot(const std::string& field, size_t* offset, size_t* width,
                       bool* numeric) const {
  const Impl& t = *impl_;
  int i = t.hdr.field_index(field);
  if (i < 0) return false;
  *offset = t.hdr.offsets[size_t(i)];
  *width = size_t(t.hdr.fields[size_t(i)].width);
  *numeric = t.hdr.fields[size_t(i)].type == 'N' || t.hdr.fields[size_t(i)].type == 'F';
  return true;
}

std::string Table::field_of(const std::string& image, const std::string& field) const {
  const Impl& t = *impl_;
  int i = t.hdr.field_index(field);
  if (i < 0 || image.size() != t.hdr.record_len) return "";
  return image.substr(t.hdr.offsets[size_t(i)], size_t(t.hdr.fields[size_t(i)].width));
}

bool Table::append_records(const std::string& images, const std::function<void()>& before_publish) {
  const uint32_t reclen = impl_->fd >= 0 ? impl_->hdr.record_len : 0;
  if (reclen == 0 || images.size() % reclen != 0) {
    impl_->require_table();
    impl_->db_error("record images of the wrong length");
  }
  return append_records(
      images.size() / reclen,
      [&](size_t from, size_t n, char* out) {
        std::memcpy(out, images.data() + from * reclen, n * reclen);
      },
      before_publish);
}

bool Table::append_records(size_t count, const RecordFill& fill,
                           const std::function<void()>& before_publish) {
  Impl& t = *impl_;
  t.require_table();
  if (t.ro) t.db_error(kWriteError);
  neterr_ = false;
  t.release_locks();
  t.drop_ahead();
  if (!t.take_append_lock()) {
    neterr_ = true;
    return false;
  }
  Impl::AppendRelease release{t};
  Env& env = t.env();
  t.refresh_count();
  const uint32_t first = t.hdr.reccount + 1;
  const uint32_t reclen = t.hdr.record_len;
  // A large batch rebuilds the index in one run instead of page by page.
  const bool rebuild = t.idx && count > 256 && count * 16 > t.hdr.reccount;
  // Marked first: a crash from here on leaves records past the count that the next writer
  // drops, and that readers ignore meanwhile.
  t.set_unfinished(true);
  env.sync(t.fd);
  bool published = false;
  try {
    // The records are filled and written a piece at a time, their keys kept for the index:
    // a batch never needs all its records in memory at once.
    std::string keys;                 // back to back, for a rebuild
    std::vector<ntx::Entry> entries;  // for inserts
    if (rebuild) keys.reserve(count * size_t(t.idx->width));
    const size_t per_piece = std::max<size_t>(1, (size_t(4) << 20) / reclen);
    std::string piece;
    for (size_t at = 0; at < count; at += per_piece) {
      const size_t n = std::min(per_piece, count - at);
      piece.resize(n * reclen);
      fill(at, n, piece.data());
      for (size_t i = 0; t.idx && i < n; ++i) {
        const char* r = piece.data() + i * reclen;
        if (rebuild)
          dbf::append_key(t.hdr, t.idx->parts, r, &keys);
        else
          entries.push_back(
              ntx::Entry{dbf::key_of(t.hdr, t.idx->parts, r), first + uint32_t(at + i)});
      }
      t.write_bytes(piece.data(), piece.size(), t.hdr.record_pos(first + uint32_t(at)));
      // The disk writes what is done while the rest is filled.
      env.start_sync(t.fd);
    }
    std::string().swap(piece);
    t.write_bytes("\x1a", 1, t.hdr.record_pos(first + uint32_t(count)));
    if (before_publish) before_publish();
    if (!env.sync(t.fd)) t.db_error(kWriteError);
    {
      // Index and count change under the index lock, so that no reader sees one without the
      // other.
      locks::Guard g(env, t.fd, locks::kIndex, true, true);
      published = true;  // from here on the index may name the new records
      if (t.idx) {
        if (rebuild) {
          t.rewrite_index(keys, first);
        } else {
          t.idx->tree->load_header();
          for (ntx::Entry& e : entries) t.idx->tree->insert(std::move(e));
        }
        if (!env.sync(t.idx->fd)) t.db_error(kWriteError);
      }
      t.write_count(first - 1 + uint32_t(count));
      if (!env.sync(t.fd)) t.db_error(kWriteError);
    }
    t.set_unfinished(false);
    env.sync(t.fd);
  } catch (const ntx::Corrupt&) {
    t.discard_unpublished(published);
    t.db_error(kIndexCorrupt);
  } catch (const ntx::WriteFailed&) {
    t.discard_unpublished(published);
    t.db_error(kWriteError);
  } catch (...) {
    if (t.fd >= 0 && t.hdr.reccount < first) {
      try {
        t.discard_unpublished(published);
      } catch (...) {
        // The next writer finishes it.
      }
    }
    throw;
  }
  return true;
}

std::vector<std::string> Table::unpublished() {
  Impl& t = *impl_;
  std::vector<std::string> out;
  if (t.fd < 0 || !t.unfinished()) return out;
  t.refresh_count();
  return t.past_count();
}

void Table::on_discard(std::function<void(const std::vector<std::string>&)> told) {
  impl_->discard_told = std::move(told);
}

void Table::delete_record() {
  Impl& t = *impl_;
  t.require_table();
  if (t.at_eof) return;
  t.require_lock(t.recno);
  t.drop_ahead();
  t.rec[0] = '*';
  t.write_bytes("*", 1, t.hdr.record_pos(t.recno));
}

void Table::pack() {
  Impl& t = *impl_;
  t.require_table();
  if (!t.excl) t.db_error("exclusive required");
  t.release_locks();
  t.drop_ahead();
  // What a dead writer left past the count goes first, with whatever was made for it.
  if (!t.ro && t.idx && t.unfinished()) t.discard_unpublished(false);
  t.refresh_count();
  std::string expr, index_name, index_host;
  if (t.idx) {
    expr = t.idx->expr;
    index_name = t.idx->given;
    index_host = t.idx->host;
  }
  Replacement table_file(t.env(), t.host);
  if (t.ro || table_file.begin() < 0) {
    pack_in_place();
    return;
  }
  Env& env = t.env();
  // The kept records go to a new file beside the old one, under the lock that an exclusive
  // open holds, so that no copy opens it before it is whole and indexed.
  const int nfd = table_file.fd();
  if (!env.lock(nfd, locks::kOpen, 1, true, false)) t.db_error(kWriteError);
  std::string head(t.hdr.header_len, '\0');
  if (env.pread(t.fd, head.data(), head.size(), 0) != long(head.size())) t.db_error(kTableCorrupt);
  const uint32_t reclen = t.hdr.record_len;
  std::string out;
  out.reserve((size_t(1) << 20) + reclen + 1);
  uint32_t kept = 0;
  uint64_t at = t.hdr.header_len;
  ntx::Keys keys;
  if (t.idx) {
    keys.bytes.reserve(size_t(t.hdr.reccount) * size_t(t.idx->width));
    keys.recnos.reserve(t.hdr.reccount);
  }
  t.each_record([&](const char* r, uint32_t) {
    if (*r == '*') return;
    out.append(r, reclen);
    if (t.idx) {
      dbf::append_key(t.hdr, t.idx->parts, r, &keys.bytes);
      keys.recnos.push_back(kept + 1);
    }
    ++kept;
    if (out.size() >= (size_t(1) << 20)) {
      if (!env.pwrite(nfd, out.data(), out.size(), at)) t.db_error(kWriteError);
      at += out.size();
      out.clear();
      // The disk writes what is done while the rest is read: the flush at the end waits
      // for the last piece only.
      env.start_sync(nfd);
    }
  });
  out += char(dbf::kEof);
  if (!env.pwrite(nfd, out.data(), out.size(), at)) t.db_error(kWriteError);
  // Header: today's date, the new count, and the mark while the old index is still in
  // place beside it, so that a crash between the two renames has the index built again.
  LocalTime now = env.now();
  std::string dc = dbf::date_and_count(now.year, now.month, now.day, kept);
  head.replace(1, dc.size(), dc);
  // Without an index to rebuild, a mark left by a dead writer stays for the next copy.
  if (!index_name.empty()) head[dbf::kTransactionOffset] = 1;
  if (!env.pwrite(nfd, head.data(), head.size(), 0)) t.db_error(kWriteError);

  std::unique_ptr<Replacement> index_file;
  if (!index_name.empty()) {
    ntx::Header proto;
    if (!ntx::make_header(expr, t.idx->width, &proto)) t.db_error(kIndexCorrupt);
    std::string bytes = ntx::build_keys(proto, keys);
    index_file = std::make_unique<Replacement>(env, index_host);
    if (index_file->begin() < 0 || !env.pwrite(index_file->fd(), bytes.data(), bytes.size(), 0))
      t.db_error(kWriteError);
    // Both files go to the disk together; the index is flushed before the table is renamed.
    env.start_sync(nfd);
    if (!env.sync(index_file->fd())) t.db_error(kWriteError);
  }
  if (!table_file.commit()) t.db_error(kWriteError);
  // From here the new table is in place; the old descriptor keeps its locks until it closes.
  dbf::Header h = t.hdr;
  h.reccount = kept;
  std::vector<dbf::KeyPart> parts;
  int width = 0;
  if (t.idx) {
    parts = t.idx->parts;
    width = t.idx->width;
  }
  t.detach_index();
  t.release_locks();
  env.close(t.fd);
  t.fd = table_file.take();
  t.hdr = std::move(h);
  if (index_file) {
    if (!index_file->commit()) t.db_error(kWriteError);
    t.attach_index(index_file->take(), index_name, index_host);
    t.idx->parts = parts;
    t.idx->width = width;
    t.idx->expr = expr;
    t.set_unfinished(false);
    if (!env.sync(t.fd)) t.db_error(kWriteError);
  }
  go_top();
}

void Table::pack_in_place() {
  Impl& t = *impl_;
  Env& env = t.env();
  std::string expr, index_name;
  if (t.idx) {
    expr = t.idx->expr;
    index_name = t.idx->given;
    t.detach_index();
  }
  // A folder that takes no new file: the records move down inside the file, in runs of up
  // to 256 KB, a run's kept records written to their new places in one write, front to
  // back, so a record is overwritten only after its copy went out ahead of it; then the
  // places the run left behind are marked deleted in one write. Cut short anywhere, no
  // record is lost; at most the records of one run are there twice. Marked throughout, so
  // the next copy builds the index again.
  t.begin_change();
  const uint32_t reclen = t.hdr.record_len;
  const uint32_t chunk = std::max<uint32_t>(1, (256u << 10) / reclen);
  std::string buf, out;
  uint32_t kept = 0;
  for (uint32_t first = 1; first <= t.hdr.reccount; first += chunk) {
    uint32_t n = std::min(chunk, t.hdr.reccount - first + 1);
    buf.resize(size_t(n) * reclen);
    if (env.pread(t.fd, buf.data(), buf.size(), t.hdr.record_pos(first)) != long(buf.size()))
      t.db_error(kTableCorrupt);
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const char* r = buf.data() + size_t(i) * reclen;
      if (*r != '*') out.append(r, reclen);
    }
    const uint32_t to = kept + 1;
    const uint32_t run = uint32_t(out.size() / reclen);
    kept += run;
    if (to == first && run == n) continue;  // nothing before it was deleted: stays as it is
    if (run > 0) t.write_bytes(out.data(), out.size(), t.hdr.record_pos(to));
    // The run's old places beyond its new end: marked, so no record shows twice.
    const uint32_t stale = std::max(kept + 1, first);
    if (stale < first + n) {
      std::string marks = buf.substr(size_t(stale - first) * reclen);
      for (size_t at = 0; at < marks.size(); at += reclen) marks[at] = '*';
      t.write_bytes(marks.data(), marks.size(), t.hdr.record_pos(stale));
    }
  }
  env.sync(t.fd);
  uint64_t end = t.hdr.record_pos(kept + 1);
  t.write_bytes("\x1a", 1, end);
  t.write_count(kept);
  if (!env.truncate(t.fd, end + 1)) t.db_error(kWriteError);
  if (!env.sync(t.fd)) t.db_error(kWriteError);
  if (index_name.empty())
    t.set_unfinished(false);
  else
    index_on(expr, index_name);  // clears the mark once the index is whole
  go_top();
}

void Table::set_where(std::function<ErrorWhere()> where) {
  impl_->where_source = std::move(where);
}

void Table::commit() {
  Impl& t = *impl_;
  if (t.fd < 0) return;
  bool ok = t.env().sync(t.fd);
  if (t.idx) ok = t.env().sync(t.idx->fd) && ok;
  if (!ok && !t.ro) t.db_error(kWriteError);
}

}  // namespace tavimo
