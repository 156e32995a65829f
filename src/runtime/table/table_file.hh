// The open table file and its attached index, the bottom layer of a Table: the descriptor and
// header of the .DBF, the index's tree, reading and writing record bytes, and how failures are
// reported. Knows nothing of positions, locks or batches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/ntx.hh"
#include "runtime/table/table.hh"

namespace tavimo {

namespace table_errors {
inline constexpr const char* kIndexCorrupt = "index file corrupted";
inline constexpr const char* kTableCorrupt = "table file corrupted";
inline constexpr const char* kWriteError = "write error";
inline constexpr const char* kServerLost = "file server not answering";
}  // namespace table_errors

struct TableFile {
  TableFile(Files& f, ErrorHandler*& e, ReadOnlyFallback& fb, const TableSettings& s)
      : files(f), errors(e), fallback(fb), settings(s) {}

  Files& files;
  ErrorHandler*& errors;
  ReadOnlyFallback& fallback;
  const TableSettings& settings;
  Env& env() { return files.env(); }

  // The table; fd < 0 while none is open.
  int fd = -1;
  bool ro = false;
  bool excl = false;
  std::string given;
  std::string host;  // the table's path on this host
  dbf::Header hdr;
  // The table lies on a file server that other hosts share (set when opened): what this host
  // cached of table and index is dropped after every lock taken (see fresh()).
  bool remote = false;
  // After a lock: the next reads of the file come from the server, not from stale pages here.
  void fresh(int file) {
    if (remote) env().drop_cached(file);
  }

  // While set, a read of the table or its index that fails because the file server (remote)
  // does not answer calls this, and reads again once it returns; it gives the read up by throwing.
  std::function<void()> while_unanswered;
  // Whether a read that returned `got` (errno as it left it) failed because the file server
  // holding the table does not answer.
  bool unanswered(long got) const;
  // The Env's pread, asked again as while_unanswered says: the count read, or -1.
  long read_at(int file, void* buf, size_t n, uint64_t offset);

  // Index pages read (see read_at) and written through the Env; a page the file server does
  // not answer for is the database error "file server not answering", not damage.
  struct FdIo : ntx::PageIo {
    TableFile* file = nullptr;
    Env* env = nullptr;
    int fd = -1;
    bool read(uint32_t offset, unsigned char* buf) override;
    bool write(uint32_t offset, const unsigned char* buf) override;
    uint64_t size() override;
  };

  // The attached index.
  struct Index {
    int fd = -1;
    std::string given;
    std::string host;
    FdIo io;
    std::unique_ptr<ntx::Tree> tree;
    std::vector<dbf::KeyPart> parts;
    int width = 0;
    std::string expr;  // the key expression, known before the tree is read
  };
  std::unique_ptr<Index> idx;

  // An index over the open descriptor of its file, its key still to be filled in; takes
  // over the descriptor.
  std::unique_ptr<Index> make_index(int fd, const std::string& given, const std::string& host);
  void attach_index(int fd, const std::string& given, const std::string& host) {
    idx = make_index(fd, given, host);
  }
  // Closes the index file, if any; no index is attached afterwards.
  void detach_index();
  // The attached index's key of a record.
  std::string key_of(const std::string& r) const { return dbf::key_of(hdr, idx->parts, r.data()); }

  // Where failures are reported from; the reporter's default when unset.
  std::function<ErrorWhere()> where_source;
  ErrorWhere where() const { return where_source ? where_source() : ErrorWhere{}; }
  // Reports the database error `d`; the reporter never returns.
  [[noreturn]] void db_error(const std::string& d,
                             std::source_location at = std::source_location::current());
  // The database error "database required" unless a table is open.
  void require_table();

  // Reports a read of the table that did not give all its bytes (`got` as read_at returned
  // it, errno as it left it): "file server not answering" when it failed as a lost file
  // server makes it fail, else "table file corrupted".
  [[noreturn]] void read_failed(long got,
                                std::source_location at = std::source_location::current());
  // Re-reads the record count that other copies may have moved; a count beyond the end of
  // the file, or a header that cannot be read, is the database error "table file corrupted"
  // (see read_failed).
  void refresh_count();
  // Record n's bytes; "table file corrupted" when they cannot be read whole (see read_failed).
  std::string read_record(uint32_t n);
  // Writes the bytes at `off`; "write error" when that fails.
  void write_bytes(const void* p, size_t n, uint64_t off);
  // Writes today's date and the count `n` into the header and keeps it; "write error" when
  // that fails.
  void write_count(uint32_t n);
  // Every (key, record number) of the table under these key parts, in record order (only
  // unmarked records when asked), for a fresh index; "table file corrupted" when the records
  // cannot be read.
  std::vector<ntx::Entry> all_keys(const std::vector<dbf::KeyPart>& parts,
                                   bool unmarked_only = false);
  // The keys of every record, in record order, back to back.
  ntx::Keys packed_keys(const std::vector<dbf::KeyPart>& parts);
  // Calls f(bytes, record number) for every record in order, reading them in large pieces;
  // "table file corrupted" when they cannot be read.
  void each_record(const std::function<void(const char*, uint32_t)>& f);
};

}  // namespace tavimo
