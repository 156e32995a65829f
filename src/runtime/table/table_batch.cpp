#include "runtime/table/table_batch.hh"

#include "runtime/table/table_locks.hh"

namespace tavimo {

namespace locks = table_locks;
using namespace table_errors;

uint8_t TableBatch::mark() {
  unsigned char b = 0;
  return env().pread(fd, &b, 1, dbf::kTransactionOffset) == 1 ? b : 0;
}

void TableBatch::set_unfinished(bool on) {
  unsigned char b = on ? 1 : 0;
  write_bytes(&b, 1, dbf::kTransactionOffset);
}

void TableBatch::begin_change() {
  set_unfinished(true);
  if (!env().sync(fd)) db_error(kWriteError);
}

void TableBatch::end_change() {
  if ((idx && !env().sync(idx->fd)) || !env().sync(fd)) db_error(kWriteError);
  set_unfinished(false);
}

std::vector<std::string> TableBatch::past_count() {
  std::vector<std::string> out;
  uint64_t size = env().file_size(fd);
  // With a count of 10 this starts at record 11 and stops at the first that does not fit whole in
  // the file.
  for (uint32_t n = hdr.reccount + 1; hdr.record_pos(n) + hdr.record_len <= size; ++n) {
    std::string r(hdr.record_len, '\0');
    if (env().pread(fd, r.data(), r.size(), hdr.record_pos(n)) != long(r.size())) break;
    out.push_back(std::move(r));
  }
  return out;
}

void TableBatch::discard_unpublished(bool index_touched) {
  refresh_count();
  if (discard_told && unfinished()) discard_told(past_count());
  uint64_t end = hdr.record_pos(hdr.reccount + 1);
  write_bytes("\x1a", 1, end);
  if (!env().truncate(fd, end + 1)) db_error(kWriteError);
  if (index_touched && idx) {
    locks::Guard g(env(), fd, locks::kIndex, true, true);
    rewrite_index();
    env().sync(idx->fd);
  }
  // The cut is flushed before the mark goes, or a crash could leave dropped records unmarked.
  env().sync(fd);
  set_unfinished(false);
  env().sync(fd);
}

void TableBatch::rebuild_keeping_unpublished() {
  refresh_count();
  {
    locks::Guard g(env(), fd, locks::kIndex, true, true);
    rewrite_index();
    if (!env().sync(idx->fd)) db_error(kWriteError);
  }
  unsigned char b = past_count().empty() ? 0 : kLeftOver;
  write_bytes(&b, 1, dbf::kTransactionOffset);
  env().sync(fd);
}

void TableBatch::rewrite_index(const std::string& added, uint32_t first) {
  ntx::Keys keys = packed_keys(idx->parts);
  const size_t count = added.size() / size_t(idx->width);
  keys.bytes += added;
  keys.recnos.reserve(keys.recnos.size() + count);
  for (size_t i = 0; i < count; ++i) keys.recnos.push_back(first + uint32_t(i));
  const std::string expr = idx->expr;
  ntx::Header proto;
  if (!ntx::make_header(expr, idx->width, &proto)) db_error(kIndexCorrupt);
  unsigned char old[ntx::kPage];
  ntx::Header oh;
  std::string why;
  if (idx->io.read(0, old) && ntx::parse_header(old, &oh, &why))
    proto.version = uint16_t(oh.version + 1);
  std::string bytes = ntx::build_keys(proto, keys);
  if (!env().pwrite(idx->fd, bytes.data(), bytes.size(), 0) ||
      !env().truncate(idx->fd, bytes.size()))
    db_error(kWriteError);
  auto fresh = make_index(idx->fd, idx->given, idx->host);
  fresh->parts = idx->parts;
  fresh->width = idx->width;
  fresh->expr = idx->expr;
  idx->fd = -1;
  idx = std::move(fresh);
}

}  // namespace tavimo
