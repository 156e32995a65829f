// Acting on exactly the file a directory listing showed: the same name in the same folder,
// and the same file (device and inode), never a file of another case or one put in its
// place since, and never through a symbolic link that another account planted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/os/env.hh"

namespace tavimo {

class Files;

struct ListedFile {
  std::string dir;   // host path of the folder
  std::string name;  // exactly as stored on disk
  uint64_t dev = 0, ino = 0;
};

enum class EntryResult {
  kDone,     // done on the listed file
  kGone,     // no file of that name is there any more
  kChanged,  // the name now holds another file, or something that is not a regular file
  kFailed,   // the system refused (errno set)
};

// Opens a folder for *at operations (O_PATH), walking it one component at a time and following
// only the symbolic links that root or this account owns. -1 (ELOOP for a refused link).
int open_folder(Env& env, const std::string& host_dir);

// Whether the listed file is still there, unchanged.
EntryResult listed_state(Env& env, const ListedFile& f);

// Opens the listed file for reading without following a link or waiting on a FIFO; -1 unless
// `*result` is kDone.
int open_listed(Env& env, const ListedFile& f, EntryResult* result);

EntryResult remove_listed(Env& env, const ListedFile& f);

// Moves the listed file to the program name `to` (found as Files::host_path finds names),
// never replacing what is there and never through a link planted by another account.
EntryResult rename_listed(Files& files, const ListedFile& f, const std::string& to);

// Puts a new file in the place of exactly the listed file: `fill` writes it under a hidden
// name beside the entry (created with `mode`, never through a link); it is flushed, given the
// modification time `mtime_ns` and swapped for the entry in one step. When the entry has
// become another file by then, the swap is undone and the result is kChanged. On every
// failure the listed file stays as it was and the hidden file goes. Where the file system
// cannot swap entries, the entry is checked once more and replaced by a rename. On kDone
// `*f` names the new file.
EntryResult replace_listed(Env& env, ListedFile* f, const std::function<bool(int fd)>& fill,
                           unsigned mode, int64_t mtime_ns);

}  // namespace tavimo
