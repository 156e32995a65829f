// Maildir folders: tmp/, new/ and cur/, one file a message. A message is written in tmp/ and
// renamed into new/ (unread) or cur/ with the info ":2,S" (read), so that a reader never
// sees part of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/mbox.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// A unique name for a message file: seconds, a number unique in this run, the content
// hash and the host; "" for `host` gives "tavimo".
std::string maildir_name(int64_t date, uint64_t sequence, const std::string& hash,
                         const std::string& host);

// True when the info part of a name in cur/ (after ":2,") holds the flag S.
bool maildir_seen(const std::string& name);

// The host paths of the message files in a Maildir, new/ first then cur/, each in name
// order, with whether it was read; regular files only (no links, no hidden names). false
// with `error` when `dir` is not a Maildir.
struct MaildirFile {
  std::string path;
  bool seen = false;
};
bool list_maildir(Env& env, const std::string& dir, std::vector<MaildirFile>* out,
                  std::string* error);

// True when `dir` looks like a Maildir (its new/ and cur/ are folders).
bool is_maildir(Env& env, const std::string& dir);

// Reads a whole regular file (never through a link, never waiting on a device).
bool read_regular_file(Env& env, const std::string& path, std::string* out);

}  // namespace tavimo
