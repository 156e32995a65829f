// A user's mail directory written out for other mail readers: one mbox file, or a Maildir.
// Every message of the directory goes out, new mail and old, oldest first.
#pragma once

#include <string>
#include <vector>

#include "mail/rfc5322_export.hh"
#include "runtime/os/env.hh"

namespace tavimo {

// The message files of a mail directory in the order they go out (by modification time,
// then name): regular files only, no hidden names, no empty files. false with `error` when
// the directory cannot be listed.
struct MailDirEntry {
  std::string name;
  int64_t mtime = 0;
  uint32_t uid = 0;
};
bool mail_directory_entries(Env& env, const std::string& maildir_host,
                            std::vector<MailDirEntry>* out, std::string* error);

struct ExportCounts {
  int messages = 0;
  int unread = 0;
};

// Writes the mail of `maildir_host` as one mboxrd file at `file`, which must not exist yet or
// be an empty regular file. Only that file is written; when the export fails it is removed
// again (or emptied, when it was there before). Unread mail gets "Status: O", the rest "RO".
bool export_to_mbox(Env& env, const std::string& maildir_host, const ExportContext& context,
                    const std::string& file, ExportCounts* counts, std::string* error);

// Writes the mail into the Maildir `dir`, made when missing; an existing `dir` must be empty
// or a Maildir without messages. Each message is written in tmp/, flushed to disk and
// renamed into new/ (unread) or cur/ with ":2,S" once all are on disk; nothing is written
// outside `dir`, and a failed export leaves no file in tmp/.
bool export_to_maildir(Env& env, const std::string& maildir_host, const ExportContext& context,
                       const std::string& dir, ExportCounts* counts, std::string* error);

}  // namespace tavimo
