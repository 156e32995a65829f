// One open table (a dBase III .DBF file) with at most one attached NTX index, shared between
// copies of the program through open-file-description locks: a shared open holds a shared
// lock on an agreed range, an exclusive open the exclusive lock; a record lock is an exclusive
// lock on a byte derived from the record number; appends and index updates take locks of their
// own. A copy re-checks the record count and the index's change counter before it positions,
// so it sees what other copies committed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/base/value.hh"
#include "runtime/os/env.hh"

namespace tavimo {

class Files;
class ReadOnlyFallback;

struct FieldDesc {
  std::string name;  // upper case
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

// The table settings of the session (SET DELETED, SET SOFTSEEK).
struct TableSettings {
  bool deleted_hidden = false;
  bool softseek = false;
};

class Table {
 public:
  Table(Files& files, ErrorHandler*& errors, ReadOnlyFallback& fallback,
        const TableSettings& settings);
  ~Table();

  // USE: closes the open table, then opens `name` (".DBF" added when it has no extension)
  // shared or exclusive. Refused because another copy holds it exclusively (or, for an
  // exclusive open, has it open at all), or because access is denied for reading as well:
  // neterr() is set, no table is open, nothing is shown, returns false. Other failures go to
  // the error reporter's open error (retried while it says so); false when given up. Which
  // fields the table has is the caller's business. A file that is no dBase table at all (too
  // short for its header, a wrong version byte, no field descriptors) is an open error; a
  // table whose header disagrees with the file (record length, a record count beyond the end)
  // is the database error "table file corrupted". A write that fails is "write error".
  bool use(const std::string& name, bool exclusive);
  void close();
  bool is_open() const;
  bool neterr() const { return neterr_; }
  // Opened read-only by the fallback.
  bool read_only() const;
  bool exclusive() const;
  std::string name() const;  // as given to use()

  // SET INDEX TO: attaches an existing index file (INDEXEXT() added when no extension).
  // A missing file is an open error; a damaged one the database error "index file corrupted".
  bool set_index(const std::string& name);
  // INDEX ON key TO name: builds the index from the key expression (a field name, optionally
  // wrapped in UPPER()), replacing any file of that name, and attaches it.
  bool index_on(const std::string& key_expr, const std::string& name);
  bool has_index() const;

  // Positioning, in index order when an index is attached, else record order; deleted
  // records are skipped when the setting hides them.
  void go_top();  // also clears the found flag
  void go_bottom();
  void skip(int n = 1);
  bool eof() const;
  bool bof() const;
  // SEEK: a key shorter than the index key finds the first key that begins with it; a longer
  // key is cut to the key width. Sets found(); a miss stops at the next higher key when
  // softseek is on, else at the end. Without a table or index nothing is found.
  bool seek(const std::string& key);
  bool found() const { return found_; }
  uint32_t recno() const;
  uint32_t reccount() const;
  bool deleted() const;  // the current record carries the deletion mark

  // Fields of the current record, by name (any case). get() returns the stored text with its
  // padding ("" at the end of the table); put() pads or cuts to the width and writes the
  // record at once (keeping the index current). put() needs the record lock or an exclusive
  // open, else the database error "lock required".
  bool has_field(const std::string& name) const;
  std::string get(const std::string& field) const;
  void put(const std::string& field, const std::string& value);
  int field_len(const std::string& field) const;  // LEN(); 0 for an unknown field
  const std::vector<FieldDesc>& fields() const;

  // LOCK(): the current record's lock, true or false at once (true again if held already);
  // false leaves the lock call's errno (server_not_answering tells a lost file server).
  bool lock();
  // Whether the file server holding the open table and index still answers (a local disk
  // always does): false when looking at either fails as a lost server makes it fail.
  bool answering();
  // While `wait` is set, a read that finds the file server holding the table or its index not
  // answering (see answering) calls it, and reads again once it returns; `wait` gives the read
  // up by throwing. Unset, such a read is the database error "file server not answering".
  void while_unanswered(std::function<void()> wait);
  void unlock();
  // APPEND BLANK: a new blank record, current and locked. Refused while another copy holds
  // the append lock: neterr() set, false.
  bool append_blank();
  // The same with the record's fields already filled in (an image from record_image()), so
  // that the new record appears with them or not at all.
  bool append_image(const std::string& image);
  // The append lock held across several steps, so that testing that a key is new and storing
  // it are one step for every copy: append_blank() and append_records() inside take it no
  // further. Waits briefly, as append_blank() does; false with neterr() set while another copy
  // holds it. Calls nest. Taking it first finishes what a writer that died left unpublished.
  bool lock_appends();
  void unlock_appends();
  // An unmarked record other than `except` has exactly this key (padded or cut to the key
  // width). Moves nothing; false without an index.
  bool key_in_use(const std::string& key, uint32_t except = 0);
  // The index key of every unmarked record, in record order; empty without an index.
  std::vector<std::string> active_keys();

  // A record image holding these field values as put() would store them, for append_records().
  std::string record_image(const std::vector<std::pair<std::string, std::string>>& values) const;
  // Where a field lies in a record image (false for an unknown field), for filling many
  // images fast; text fields are padded on the right, numeric ones on the left.
  bool field_slot(const std::string& field, size_t* offset, size_t* width, bool* numeric) const;
  // A field of a record image, with its padding.
  std::string field_of(const std::string& image, const std::string& field) const;
  // Appends the records all or nothing, also across a crash: they are written past the
  // record count while the header marks an unfinished transaction (readers ignore what lies
  // past the count), `before_publish` runs (when it throws, nothing is published and the
  // exception goes on), then the index and the count are published together. Takes the
  // append lock unless held; false with neterr() when another copy holds it.
  // `images`: the records one after the other.
  bool append_records(const std::string& images, const std::function<void()>& before_publish = {});
  // The same for `count` records that `fill` writes a piece at a time: fill(from, n, out)
  // puts the images of the batch's records from, ..., from + n - 1 at `out`.
  using RecordFill = std::function<void(size_t from, size_t n, char* out)>;
  bool append_records(size_t count, const RecordFill& fill,
                      const std::function<void()>& before_publish = {});
  // The records that a batch left past the count when its writer died before publishing;
  // empty unless the header marks an unfinished transaction.
  std::vector<std::string> unpublished();
  // Told the records of such a batch just before they are dropped.
  void on_discard(std::function<void(const std::vector<std::string>&)> told);

  // DELETE: marks the current record.
  void delete_record();
  // PACK: removes marked records and rebuilds the index; needs an exclusive open, else the
  // database error "exclusive required".
  void pack();
  // COMMIT: flushes table and index to disk.
  void commit();

  // Where failures are reported from (the running procedure); unset, the reporter's default.
  void set_where(std::function<ErrorWhere()> where);

 private:
  struct Impl;
  // PACK where the folder takes no new file: the records move inside the file.
  void pack_in_place();
  std::unique_ptr<Impl> impl_;
  bool neterr_ = false;
  bool found_ = false;
};

// INDEXEXT()
inline const char* indexext() {
  return ".NTX";
}

}  // namespace tavimo
