// A Table with the files, read-only fallback and settings it needs, for code that uses a table
// outside a session: the administrator's tool, a second copy of the program in a test, a
// benchmark.
#pragma once

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"

namespace tavimo {

class TableWorkspace {
 public:
  explicit TableWorkspace(ErrorHandler& errors, Env& env = Env::posix(),
                          TableSettings settings = {})
      : errors(&errors),
        files(env, this->errors),
        settings(settings),
        table(files, this->errors, fallback, this->settings) {}
  TableWorkspace(const TableWorkspace&) = delete;
  TableWorkspace& operator=(const TableWorkspace&) = delete;

  ErrorHandler* errors;
  Files files;
  ReadOnlyFallback fallback;
  TableSettings settings;
  Table table;
};

}  // namespace tavimo
