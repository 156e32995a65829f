// The administrator's operations on a post office: the user table MAILDATA with its index
// MAILUSER in one folder. They go through the same table code and locks as the program, so
// they are safe while copies of it run.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/env.hh"

namespace tavimo {

// One clear line for the administrator.
struct AdminError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A user record's fields, trimmed (as typed, or as read from the table).
struct UserRow {
  std::string name, maildir, command, fullname, location, phone, groups;
  // After add(): the host path of the mail directory ("" without one).
  std::string maildir_host;
};

// The columns of the export and import files, in this order.
extern const std::vector<std::string> kUserColumns;

// "" when MAILDIR may be stored; otherwise what is wrong (a relative path).
std::string maildir_problem(const std::string& maildir);

// Brings a row into the stored form (NAME, MAILDIR and GROUPS upper case, surrounding blanks
// removed) and checks it against the table's rules. Returns "" or what is wrong.
std::string normalize_user(UserRow* row);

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

  // A new empty table and index; refuses when the table exists.
  void init();
  // Adds a user; creates the mail directory when it is missing (a relative MAILDIR is taken
  // from the post office folder, where the program runs). Returns what was stored.
  UserRow add(UserRow row);
  // Active users in name order.
  std::vector<UserRow> list();
  std::string export_csv();
  // Checks every row first; adds all of them or none. Returns the count added.
  int import_csv(const std::string& text);
  // Every damage found in table and index; empty when sound.
  std::vector<std::string> check();
  void reindex();
  void pack();

  // The mail directory of a user, created when missing with rights that let the owner read
  // and delete while others may only drop files in. Returns the host path.
  std::string make_mail_dir(const std::string& maildir, const std::string& name);
  // The mail directory that the table names for user `name`, made as add makes it.
  std::string make_user_mail_dir(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// CSV as spreadsheets write it: fields separated by commas, quoted with " when they hold
// commas, quotes or line ends ("" inside quotes is one quote). false with `error` naming the
// line when the text is not well formed. `lines` gets the line on which each row starts.
bool parse_csv(const std::string& text, std::vector<std::vector<std::string>>* rows,
               std::vector<int>* lines, std::string* error);
std::string csv_line(const std::vector<std::string>& fields);

}  // namespace tavimo
