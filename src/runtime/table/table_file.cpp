#include "runtime/table/table_file.hh"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "runtime/os/remote_fs.hh"

namespace tavimo {

using namespace table_errors;

bool TableFile::unanswered(long got) const {
  return got < 0 && remote && server_not_answering(errno);
}

long TableFile::read_at(int file, void* buf, size_t n, uint64_t offset) {
  for (;;) {
    const long got = env().pread(file, buf, n, offset);
    if (!while_unanswered || !unanswered(got)) return got;
    while_unanswered();
  }
}

bool TableFile::FdIo::read(uint32_t offset, unsigned char* buf) {
  const long got = file->read_at(fd, buf, ntx::kPage, offset);
  // A page the lost server did not give is no damage: not mended, and not called so.
  if (file->unanswered(got)) file->db_error(kServerLost);
  return got == long(ntx::kPage);
}

bool TableFile::FdIo::write(uint32_t offset, const unsigned char* buf) {
  return env->pwrite(fd, buf, ntx::kPage, offset);
}

uint64_t TableFile::FdIo::size() {
  return env->file_size(fd);
}

std::unique_ptr<TableFile::Index> TableFile::make_index(int fd, const std::string& given,
                                                        const std::string& host) {
  auto ix = std::make_unique<Index>();
  ix->fd = fd;
  ix->given = given;
  ix->host = host;
  ix->io.file = this;
  ix->io.env = &env();
  ix->io.fd = fd;
  ix->tree = std::make_unique<ntx::Tree>(ix->io);
  return ix;
}

// The descriptor is closed first, since its number is lost with the Index. Calling this with no
// index attached does nothing.
void TableFile::detach_index() {
  if (idx && idx->fd >= 0) env().close(idx->fd);
  idx.reset();
}

void TableFile::db_error(const std::string& d, std::source_location at) {
  errors->db_error(where().raised(at), d);
  std::abort();  // the reporter never returns here
}

void TableFile::require_table() {
  if (fd < 0) db_error("database required");
}

void TableFile::read_failed(long got, std::source_location at) {
  db_error(unanswered(got) ? kServerLost : kTableCorrupt, at);
}

void TableFile::refresh_count() {
  unsigned char b[4];
  if (const long got = read_at(fd, b, 4, dbf::kCountOffset); got != 4) read_failed(got);
  uint32_t n = dbf::get_u32(b);
  if (n != hdr.reccount) {
    dbf::Header probe = hdr;
    probe.reccount = n;
    if (!dbf::count_fits(probe, env().file_size(fd))) db_error(kTableCorrupt);
    hdr.reccount = n;
  }
}

std::string TableFile::read_record(uint32_t n) {
  std::string r(hdr.record_len, '\0');
  if (const long got = read_at(fd, r.data(), r.size(), hdr.record_pos(n)); got != long(r.size()))
    read_failed(got);
  return r;
}

void TableFile::write_bytes(const void* p, size_t n, uint64_t off) {
  if (!env().pwrite(fd, p, n, off)) db_error(kWriteError);
}

void TableFile::write_count(uint32_t n) {
  LocalTime t = env().now();
  std::string dc = dbf::date_and_count(t.year, t.month, t.day, n);
  // Offset 1 skips the version byte; date and count follow it and go out in one write. The count
  // in memory changes only after that succeeds.
  write_bytes(dc.data(), dc.size(), 1);
  hdr.reccount = n;
}

void TableFile::each_record(const std::function<void(const char*, uint32_t)>& f) {
  const uint32_t chunk = std::max<uint32_t>(1, (1u << 20) / hdr.record_len);
  std::string buf;
  for (uint32_t first = 1; first <= hdr.reccount; first += chunk) {
    uint32_t n = std::min(chunk, hdr.reccount - first + 1);
    buf.resize(size_t(n) * hdr.record_len);
    const long got = read_at(fd, buf.data(), buf.size(), hdr.record_pos(first));
    if (got != long(buf.size())) read_failed(got);
    for (uint32_t i = 0; i < n; ++i) f(buf.data() + size_t(i) * hdr.record_len, first + i);
  }
}

std::vector<ntx::Entry> TableFile::all_keys(const std::vector<dbf::KeyPart>& parts,
                                            bool unmarked_only) {
  std::vector<ntx::Entry> out;
  out.reserve(hdr.reccount);
  each_record([&](const char* r, uint32_t n) {
    // Skipped records leave gaps in the numbers, because each entry keeps its record's own number.
    if (unmarked_only && *r == '*') return;
    out.push_back(ntx::Entry{dbf::key_of(hdr, parts, r), n});
  });
  return out;
}

ntx::Keys TableFile::packed_keys(const std::vector<dbf::KeyPart>& parts) {
  ntx::Keys out;
  out.recnos.reserve(hdr.reccount);
  each_record([&](const char* r, uint32_t n) {
    // Keys and numbers are appended in step, so the i-th key in `bytes` belongs to the i-th number
    // in `recnos`.
    dbf::append_key(hdr, parts, r, &out.bytes);
    out.recnos.push_back(n);
  });
  return out;
}

}  // namespace tavimo
