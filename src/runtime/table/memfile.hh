// The settings file in the xBase memory-file layout: per variable a 32-byte header (name,
// type 'C', length including the terminating NUL) and the value; 0x1A at the end.
#pragma once

#include <string>
#include <vector>

#include "runtime/os/env.hh"

namespace tavimo {

struct MemVar {
  std::string name;   // upper case, at most 10 characters
  std::string value;  // text
};

// SAVE TO: replaces the file whole (written to a temporary name, flushed, renamed over the
// old file). false when the file cannot be written; the old file is then unchanged.
bool save_memfile(Env& env, const std::string& host_path, const std::vector<MemVar>& vars);

// RESTORE FROM ... ADDITIVE: the text variables stored in the file, in file order. A damaged
// or foreign entry is skipped (reading stops where the layout stops making sense); a missing
// file gives none. Never reads past the end.
std::vector<MemVar> load_memfile(Env& env, const std::string& host_path);

}  // namespace tavimo
