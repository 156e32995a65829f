// The administrator's operations on a post office: the user table MAILDATA with its index
// MAILUSER in one folder. They go through the same table code and locks as the program, so
// they are safe while copies of it run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/progress.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// One clear line for the administrator.
struct AdminError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A user record's fields, trimmed: as given (UTF-8), or in the stored form (table text in
// code page 437) after normalize_user(); list() gives them as UTF-8.
struct UserRow {
  std::string name, maildir, command, fullname, location, phone, groups;
  // After add(): the host path of the mail directory ("" without one).
  std::string maildir_host;
  // The account the mail directory belongs to (not stored in the table): --owner, or the
  // OWNER column of an import; "" for the account named like the user.
  std::string owner;
};

// The fields that modify() changes; the others are kept.
struct UserChange {
  std::optional<std::string> name, maildir, command, fullname, location, phone, groups;
};

// The columns of the export and import files, in this order.
extern const std::vector<std::string> kUserColumns;

// "" when MAILDIR (in its stored form) may be given to add, modify or import; otherwise what
// is wrong (a relative path).
std::string maildir_problem(const std::string& maildir);

// Brings a row into the stored form (NAME, MAILDIR and GROUPS in capitals, surrounding blanks
// removed, text in code page 437) and checks it against the table's rules: widths count
// characters. The row is UTF-8, or Windows-1252 when `windows1252`. Returns "" or what is
// wrong.
std::string normalize_user(UserRow* row, bool windows1252 = false);

class PostOffice {
 public:
  // `dir`: the post office folder ("" for the current directory).
  PostOffice(Env& env, std::string dir);
  ~PostOffice();

  // How long an operation that needs the table waits for other copies: `notice` is told once
  // per attempt that failed; without waiting the first refusal is an error.
  void set_wait(bool wait, std::function<void(const std::string&)> notice);
  // Told one line for each thing the administrator should know but that is no failure (a
  // mail directory that does not belong to its user).
  void set_warnings(std::function<void(const std::string&)> warn);
  // Told how far import, check, reindex and pack have come; by default nobody is.
  void set_progress(Progress& progress);
  Progress& progress();
  // Waiting for other copies stops, with an AdminError, once it has taken `ms` milliseconds
  // in all (a delivery agent must answer its mail server in time).
  void set_wait_limit(int ms);

  // A new empty table and index (and the folder when missing); refuses when the table
  // exists. With `group`, folder, table and index are given to that group (office_group.hh).
  // A failing init leaves nothing behind: what can be checked is checked first, and what it
  // made before a later failure is removed again.
  void init(const std::string& group = "");
  // Adds a user; creates the mail directory when it is missing (a relative MAILDIR is taken
  // from the post office folder, where the program runs). Returns what was stored.
  UserRow add(UserRow row);
  // Changes the fields given of the user NAME under the record's lock (a new name only when
  // no other user has it; a new mail directory is created when missing). Returns the user
  // as stored, with maildir_host set when the mail directory changed.
  UserRow modify(const std::string& name, const UserChange& change);
  // Deletes the user as the program does: the name blanked and the record marked, until a
  // pack removes it.
  void remove(const std::string& name);
  // Active users in name order.
  std::vector<UserRow> list();
  // The active user NAME (in the stored form), its fields as stored (code page 437, blanks
  // around removed); nothing when there is no such user.
  std::optional<UserRow> find(const std::string& name);
  // Keeps the table and its index open for the finds made while it lasts: a caller that looks
  // up several names opens them once.
  class Reading {
   public:
    explicit Reading(PostOffice& po);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    PostOffice& po_;
  };
  std::string export_csv();
  // Checks every row first; adds all of them or none. Returns the count added.
  int import_csv(std::string text);
  // Every damage found in table and index; empty when sound.
  std::vector<std::string> check();
  // Every risky right of the table, the index and the users' mail directories, one line
  // each with its fix; `exposed` tells whether mail can be read or captured by others.
  std::vector<std::string> check_rights(bool* exposed);
  // Gives the mail directory of user `name` (created when missing) to `owner` ("" as for
  // add) with private rights, its files too. Returns the host path.
  std::string protect(const std::string& name, const std::string& owner);
  void reindex();
  void pack();

  // The host path of the existing mail directory of user `name`; `*stored_name` (when given)
  // receives the name as stored, in UTF-8. Throws when there is no such user, the user has
  // no mail directory, or it does not exist.
  std::string mail_dir_of(const std::string& name, std::string* stored_name = nullptr);

  // The mail directory of a user, created when missing with rights that let the owner read
  // and delete while others may only drop files in (an existing one keeps its rights unless
  // `owner` is given). Returns the host path.
  std::string make_mail_dir(const std::string& maildir, const std::string& name,
                            const std::string& owner = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// CSV as spreadsheets write it: fields separated by commas, quoted with " when they hold
// commas, quotes or line ends ("" inside quotes is one quote). false with `error` naming the
// line when the text is not well formed. `lines` gets the line on which each row starts.
bool parse_csv(const std::string& text, std::vector<std::vector<std::string>>* rows,
               std::vector<int>* lines, std::string* error);
// The same without a copy per field: the fields are views into `buffer`, whose quoted fields
// are unquoted where they stand. Row r's fields end at fields[row_ends[r]].
struct CsvFields {
  std::vector<std::string_view> fields;
  std::vector<size_t> row_ends;
  std::vector<int> lines;
};
bool parse_csv_in_place(std::string* buffer, CsvFields* out, std::string* error);
// The same a row at a time, holding no more than one row's views: `row` gets the row's
// fields and the line it starts on. A fault found further on is still reported (false) after
// the rows before it were given.
using CsvRow = std::function<void(const std::string_view* fields, size_t count, int line)>;
bool each_csv_row(std::string* buffer, const CsvRow& row, std::string* error);
std::string csv_line(const std::vector<std::string>& fields);

}  // namespace tavimo
