// The xBase file facilities on top of Env: DOS-style names mapped to host paths (both "\" and
// "/" separate, "X:" through TAVIMO_DRIVE_X, each component found exactly or else without
// regard to case), FILE(), ADIR(), erase, rename, copy, MEMOREAD, MEMOWRIT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/folder_cache.hh"
#include "runtime/os/lookup_cache.hh"

namespace tavimo {

struct DirEntry {
  std::string name;  // as stored on disk
  uint64_t size = 0;
  int64_t mtime = 0;
  uint64_t dev = 0, ino = 0;
};

// Called with the descriptor of a file about to be published and the stat of the folder it
// is to appear in, before it gets its name (to give it its rights); false stops the
// publishing.
using BeforePublish = std::function<bool(int fd, const FileInfo& folder)>;

class Files {
 public:
  Files(Env& env, ErrorHandler*& errors) : env_(env), errors_(errors), cache_(env) {}
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  Env& env() { return env_; }
  // Where the program stands, for the reports of open failures (the runtime sets it to the
  // current procedure); unset: "<startup>".
  std::function<ErrorWhere()> where;

  // The host path for a program name. A relative name is relative to the current directory.
  // Each existing component is matched exactly first, then case-insensitively; components that
  // do not exist keep the case given. Returns false with a clear `error` for an unmapped drive
  // ("drive F: is not mapped; set TAVIMO_DRIVE_F"), and for names that differ only in case and
  // belong to different accounts in a folder that others may write (nobody's twin is taken
  // for another's file). Folder listings are kept in a FolderCache for the session, and what
  // the folders on the way were found as in a LookupCache, so a folder walked again costs
  // one stat.
  bool host_path(const std::string& name, std::string* host, std::string* error = nullptr);
  // host_path, or the name unchanged when it cannot be mapped.
  std::string host(const std::string& name);

  // FILE(): true when a regular file matches the name or pattern (* and ? in the last
  // component only, compared without regard to case). A name (no pattern) may be a symbolic
  // link to a regular file; a pattern matches as ADIR() does.
  bool file(const std::string& pattern);
  // ADIR(): the regular files matching the pattern ("*.*" matches every name, "????????.NEW"
  // names of up to eight characters and the extension NEW), in directory order; no symbolic links,
  // directories or names starting with a dot. Fills at most `max` entries; returns the count
  // of all matches.
  int adir(const std::string& pattern, std::vector<DirEntry>* out, int max = 256);

  // Erase: silent on failure.
  void erase(const std::string& name);
  // Rename within one file system; never replaces an existing target. false on failure.
  bool rename(const std::string& from, const std::string& to);
  // Copy, replacing the target. Opening either file failing goes to the error reporter
  // (OPEN_ERROR, retried while it says so); false when given up or when not every byte could
  // be written. The copy is written under a hidden temporary name and renamed over the target
  // only when complete, so a failed copy leaves no partial file and an old target unchanged.
  // The source is opened as open_regular does; the copy is created with `mode`.
  bool copy(const std::string& from, const std::string& to, unsigned mode = 0666);

  // Removes the hidden temporaries (see create_temp_beside) in the directory of `name` that
  // were last changed more than `older_than` seconds before `now`: what a writer killed in the
  // middle of a delivery or copy left behind. Silent on failure.
  void remove_stale_temporaries(const std::string& name, int64_t now, int64_t older_than);
  // How long a hidden temporary stays unchanged before it is taken as left behind: a writer
  // still at work writes on, and one whose file goes early only fails and tries again. A
  // publish cut off by a lost file server leaves a whole copy under such a name.
  static constexpr int64_t kStaleTemporarySeconds = 600;

  // MEMOREAD: at most 65,500 bytes; one final byte 26 dropped; "" when unreadable or not a
  // regular file.
  std::string memoread(const std::string& name);
  // The same from an open descriptor.
  std::string memoread_fd(int fd);
  // MEMOWRIT: publishes a new file holding `text` and one byte 26. The file appears under
  // its name only complete (written under a hidden temporary name in the same directory,
  // flushed, then linked without replacing); fails when the name is taken or any byte could
  // not be written, leaving nothing behind. The file is created with `mode`; `before` sees it
  // written, before it is published.
  bool memowrit(const std::string& name, const std::string& text, unsigned mode = 0666,
                const BeforePublish& before = {});
  // MEMOWRIT in two halves, for many files that are to wait for the disk together. stage
  // writes the file under its hidden name, runs `before` and starts its flush without waiting;
  // publish waits for the flush and publishes it. Each fails as memowrit does, leaving nothing
  // behind; every file staged must be published. The first publish of files staged one after
  // another waits for the disk once for all of them, and each is still published only once
  // its own data is on disk.
  struct Staged {
    int dir = -1, fd = -1;  // the folder, and the hidden file in it
    std::string temp, leaf;
  };
  bool stage(const std::string& name, const std::string& text, unsigned mode,
             const BeforePublish& before, Staged* out);
  bool publish(Staged* file);
  // A staged file that is not to be published after all, closed and removed.
  void discard(Staged* file) { abandon(file); }

  // While one operation walks the same folders many times (a send to everybody), a folder
  // on the way that was seen unchanged less than `ns` ago (`remote_ns` on a file server,
  // where each stat is a round trip) is taken as it was without a stat, and a private folder
  // looked into for many names is listed once instead of asked for each name in two cases;
  // 0, the default, checks every folder at every walk. A memowrit that fails has all of them
  // checked again, and so does recheck_folders() (after another program ran).
  void trust_checked_folders(int64_t ns, int64_t remote_ns) {
    trust_ns_ = ns;
    trust_remote_ns_ = remote_ns;
  }
  void recheck_folders() { distrusted_at_ = env_.epoch_ns(); }

  // For one operation that walks the same folders again and again (each copy of a send to
  // many, the walks of one delivery): a folder seen unchanged a moment ago is taken as it was
  // (as if the walk had been made that moment earlier). On a file server a walk alone takes
  // longer than that moment, so there the moment is a second, no longer than the table's
  // read-ahead is trusted there.
  class TrustCheckedFolders {
   public:
    static constexpr int64_t kLocalNs = 20'000'000;
    static constexpr int64_t kRemoteNs = 1'000'000'000;
    explicit TrustCheckedFolders(Files& files) : files_(files) {
      files_.trust_checked_folders(kLocalNs, kRemoteNs);
    }
    ~TrustCheckedFolders() { files_.trust_checked_folders(0, 0); }
    TrustCheckedFolders(const TrustCheckedFolders&) = delete;
    TrustCheckedFolders& operator=(const TrustCheckedFolders&) = delete;

   private:
    Files& files_;
  };

  const FolderCache& folder_cache() const { return cache_; }
  // Whether the last host_path was refused for names that differ only in case.
  bool refused_case_twin() const { return refused_case_twin_; }

 private:
  // What host_path saw of the path's end on its way.
  struct Resolved {
    FileInfo parent;  // the folder of the last component (through a link)
    FileInfo last;    // the last component itself (not through a link)
    bool parent_known = false, last_known = false;
  };
  bool resolve(const std::string& name, std::string* host, std::string* error, Resolved* out);
  // Where a walk of a path has got to: the host path so far and what is known of it.
  struct Cursor {
    std::string base;
    FileInfo info;  // what `base` is, when the lookup that led to it showed a folder
    bool info_known = false;
    bool exists = true;  // whether `base` names something, so lookups in it make sense
  };
  // Where the walk of `name` begins: a mapped drive, the root or the current folder, with
  // `*pos` after the drive; false with `error` for a drive that is not mapped.
  bool walk_start(const std::string& name, std::string* base, size_t* pos, std::string* error);
  // Takes up the walk kept in walk_ where `name` goes on below the folders it passed.
  void resume_walk(const std::string& name, int64_t now, Cursor* at, size_t* pos);
  // Moves the walk on to the component `comp` (`is_last` of the path, in a folder that
  // `passed_once`); `r` says what was seen of it. false with `error`.
  bool step(Cursor* at, std::string comp, bool is_last, bool passed_once, Resolved* r,
            std::string* error);
  // The lookup of a step in a folder that exists: `*comp` becomes the name on disk.
  bool look_up(Cursor* at, std::string* comp, bool is_last, bool passed_once, Resolved* r,
               std::string* error);
  // The name an earlier walk found for `comp` in `dir`, while that still holds; null when
  // there is none. `folder` and `have_folder` as for stat_folder.
  const std::string* kept_lookup(const std::string& dir, const std::string& comp, FileInfo* folder,
                                 bool* have_folder);
  // What the folder `dir` is, in `*folder`, unless `*have_folder` says it is known already.
  void stat_folder(const std::string& dir, FileInfo* folder, bool* have_folder);
  // stage, starting the flush or not.
  bool write_hidden(const std::string& name, const std::string& text, unsigned mode,
                    const BeforePublish& before, bool start_sync, Staged* out);
  // Closes what `file` holds and removes its hidden file; false, errno kept.
  bool abandon(Staged* file);
  // The stale ones among the hidden temporaries that the folder's listing just showed, in
  // the folder open as `dir` (a copy on its way in sweeps what lost ones left there).
  void remove_stale_listed(int dir);
  // This session's own hidden files that could not be removed while the file server did not
  // answer: each folder kept open with the name, removed at the next file written.
  struct Orphan {
    int dir = -1;
    std::string name;
  };
  std::vector<Orphan> orphans_;
  static constexpr size_t kMaxOrphans = 64;
  void remove_orphans();
  // What a component was found as: its name on disk ("" when none) and, when the lookup
  // showed it, its stat; `unique` when no name differing only in case stands beside it.
  struct Found {
    std::string name;
    FileInfo info;
    bool info_known = false, unique = true;
  };
  // Looks `comp` up in the folder `base` (`folder` its stat), or false with `error`; a
  // listing taken for it is kept only with `keep`.
  bool find_component(const std::string& base, const FileInfo& folder, const std::string& comp,
                      bool keep, Found* out, std::string* error);
  // The names in the folder `base` (`folder` its stat) equal to `comp` without regard to
  // case, found by asking for each spelling of `comp` where that is cheaper than reading the
  // folder; false, with nothing asked, where it is not.
  bool spell_out(const std::string& base, const FileInfo& folder, const std::string& comp,
                 std::vector<std::string>* names);
  // A folder this size (bytes, as its stat gives it) or larger is spelled out for names of up
  // to kMaxSpelledLetters letters: on a disk, about three blocks of names; on a file server, a
  // few thousand names.
  static constexpr uint64_t kSpellFrom = 12 * 1024;
  static constexpr uint64_t kSpellRemoteFrom = 128 * 1024;
  static constexpr size_t kMaxSpelledLetters = 4;
  // How long a folder seen unchanged on device `dev` is trusted (`dir` on it); 0 when not.
  int64_t trust_for(const std::string& dir, uint64_t dev);
  // How long the walk kept in walk_ is trusted.
  int64_t walk_trust();
  // A folder's stat taken less than trust_for ago, or false.
  bool trusted_stat(const std::string& dir, FileInfo* out);
  void saw_folder(const std::string& dir, const FileInfo& info);
  // Counts a name found only in lower case in the private folder `dir`; true when the folder
  // has had enough of them to be worth listing.
  bool worth_listing(const std::string& dir);
  struct Seen {
    FileInfo info;
    int64_t at = 0;
  };
  Env& env_;
  ErrorHandler*& errors_;
  FolderCache cache_;
  LookupCache lookups_;
  std::unordered_map<std::string, Seen> seen_;
  // The folders on the way of the last path walked while checked folders were trusted: the
  // path as given up to its last two components, the host path it led to and its stat.
  struct Walk {
    std::string given, host;
    FileInfo info;
    bool info_known = false;
    int64_t checked_at = 0;
  };
  Walk walk_;
  std::unordered_map<std::string, uint32_t> lower_case_hits_;
  int64_t trust_ns_ = 0, trust_remote_ns_ = 0;
  int64_t distrusted_at_ = 0;
  bool refused_case_twin_ = false;
};

// Matches a file name against a DOS pattern, ignoring case: * any run of characters, ? one
// character (or none at the end of the name or extension, so "????????.NEW" takes "A.NEW"),
// "X.*" also takes "X" without extension, so "*.*" matches everything.
bool dos_match(const std::string& pattern, const std::string& name);

// Whether `name` (the last component) is one of the hidden temporaries below.
bool is_hidden_temporary(const std::string& name);

// Creates a new hidden file (".tavimo-" and six random characters) in the directory of the
// host path `beside`, for writing a file that is then published under its real name. Returns
// the descriptor and sets `temp_path`, or -1.
int create_temp_beside(Env& env, const std::string& beside, std::string* temp_path,
                       unsigned mode = 0666);

// The same in the folder open on `dir` (O_PATH is enough); sets `temp_name` to the new name.
int create_temp_in(Env& env, int dir, std::string* temp_name, unsigned mode = 0666);

// Opens a host path for reading only when it is a regular file: never through a final
// symbolic link and never waiting on a FIFO or device; -1 with errno (EINVAL when it is not a
// regular file) otherwise.
int open_regular(Env& env, const std::string& host);

}  // namespace tavimo
