#include "mail/take_in.hh"

#include <algorithm>
#include <vector>

#include "mail/writer_note.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// Only this account reads or writes a message it took in.
constexpr unsigned kTakenMode = 0600;

struct Descriptor {
  Env& env;
  int fd;
  ~Descriptor() {
    if (fd >= 0) env.close(fd);
  }
};

// Copies the file open on `in` to `out`, the note put into its first bytes.
bool copy_noted(Session& s, int in, int out, uint32_t writer) {
  Env& env = s.rt.env;
  std::vector<char> buf(1 << 16);
  uint64_t offset = 0, written = 0;
  for (;;) {
    const long got = env.pread(in, buf.data(), buf.size(), offset);
    if (got < 0) return false;
    if (got == 0) return true;
    std::string_view piece(buf.data(), static_cast<size_t>(got));
    std::string noted;
    if (offset == 0) {
      const std::string_view head = piece.substr(0, std::min(piece.size(), kWriterNoteHead));
      const bool whole = static_cast<size_t>(got) < buf.size() && head.size() == piece.size();
      noted = with_note(piece, writer_note(s, head, whole, writer));
      piece = noted;
    }
    if (!env.pwrite(out, piece.data(), piece.size(), written)) return false;
    offset += static_cast<uint64_t>(got);
    written += piece.size();
  }
}

}  // namespace

bool take_in(Session& s, ListedFile* file) {
  Env& env = s.rt.env;
  EntryResult state;
  Descriptor in{env, open_listed(env, *file, &state)};
  if (in.fd < 0) return false;
  const FileInfo info = env.fstat(in.fd);
  if (info.uid == env.user_id()) return false;
  auto fill = [&](int out) {
    // No entries of the folder's default ACL: the mode alone says who may read it.
    const std::vector<AclEntry> own = {
        {AclEntry::kUserObj, 6, 0}, {AclEntry::kGroupObj, 0, 0}, {AclEntry::kOther, 0, 0}};
    if (!env.set_acl(out, false, own) && !env.set_mode(out, kTakenMode)) return false;
    // A transferred file has no From line: who sent it is its writer, kept beside it.
    Account writer;
    env.set_note(out, kWriterAttribute,
                 env.account_of(info.uid, &writer) ? writer.name : std::to_string(info.uid));
    return copy_noted(s, in.fd, out, info.uid);
  };
  if (replace_listed(env, file, fill, kTakenMode, info.mtime_ns) != EntryResult::kDone)
    return false;
  s.listed_ids[file->name] = {file->dev, file->ino};
  return true;
}

}  // namespace tavimo
