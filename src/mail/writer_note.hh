// Who wrote a message. Anybody may drop a file into a mail directory and begin it with any
// From line; where the file's owner is not an account that may send as that line says, the
// line tells which account wrote it: "From: BOB  (written by carol)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavimo {

struct Session;

struct WriterNote {
  size_t at = 0, end = 0;  // the note replaces the From line's trailing blanks [at, end)
  std::string text;        // "  (written by carol)"; empty when the writer may send so
};

// The first bytes a note needs to see: the From line is the first line that is not blank.
inline constexpr size_t kWriterNoteHead = 4096;

// The note for a message beginning with `head` (`whole` when that is all of it) in a file
// owned by `writer`. Root, the session's own account (the files it took in) and the delivery
// agent may write any From line; otherwise the line must name a user of this post office
// whose mail directory `writer` owns. A message without a From line claims nobody and gets
// no note, as does a From line not complete within `head`.
WriterNote writer_note(Session& s, std::string_view head, bool whole, uint32_t writer);

// `text` with the note in its From line.
std::string with_note(std::string_view text, const WriterNote& note);

}  // namespace tavimo
