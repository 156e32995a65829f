// The session: the variables every screen of the program shares, named as the program's
// procedures know them. One Session lives for the whole run and is passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/expr/expr.hh"
#include "runtime/runtime.hh"

namespace tavimo {

inline constexpr int kDirSize = 256;

struct Session : public NameScope {
  explicit Session(Runtime& runtime);

  Runtime& rt;

  // Identity and access.
  std::string USER;           // MAILID in capitals plus one blank
  std::string USERDIR;        // MAILDIR of the user's record as stored; "" without one
  std::string ACCESS = "**";  // "RO" or "RW" once start-up has recorded it
  std::string COMSPEC;        // the command interpreter

  // One-character constants.
  std::string BEL = "\x07", LF = "\n", FF = "\x0c", CR = "\r", ESC = "\x1b";

  std::string ANSWER = " ";  // answer to the last one-key question
  int FILENUMB = 0;          // entry last chosen in the old-mail list
  std::string BUFFER;        // text being shown or composed

  // The twelve saved settings (stored in mailback.mem under these names).
  std::string PRESETBK = std::string(30, ' ');
  std::string PRREPOBK = std::string(30, ' ');
  std::string PRWIDEBK = std::string(30, ' ');
  std::array<std::string, 8> FUNCBK;  // FUNC02BK .. FUNC09BK, 70 blanks each
  std::string DATETYBK = "B";

  // Lines the editor's help shows below its own while an editor with keys of its own is open
  // (the readers' answer keys, the composer's subject line).
  std::vector<std::string> editor_help;

  // Answers a message shown in a reader (the key that asked for it: R, A or F, and the
  // message's text). The readers lie below the sending of mail and reach it through this,
  // which the program sets at start-up; unset, those keys do nothing.
  std::function<void(Session&, char, const std::string&)> answer;

  // The delivery agent's account (deliver-account in the post office's settings): the files
  // it writes may name any sender. Unset when there is none.
  std::optional<uint32_t> deliver_uid;

  // Where this user's settings file lives (a host path); "" for mailback.mem in the current
  // directory. Set at start-up, before the post-office folder is made current.
  std::string settings_file;
  // The settings file of the folder the program was started from, read while settings_file
  // (in $HOME, the starting folder not being writable) does not exist yet; "" for none.
  std::string settings_fallback;

  // One mail-directory listing (entry lines once a scan has built them).
  std::array<std::string, kDirSize> DIRECTORY, SIZES, DATES, TIMES;
  // Which file each name of that listing was, so that acting on an entry acts on that file.
  std::string listed_dir;  // host path of the listed folder
  std::map<std::string, std::pair<uint64_t, uint64_t>> listed_ids;  // name -> device, inode

  // The settings variable of that name ("FUNC05BK", ...), or null.
  std::string* setting(const std::string& upper_name);
  // The names of the twelve settings, in the order they are saved.
  static const std::array<const char*, 12>& setting_names();

  // NameScope: the session variables by name (BEL, CR, ESC, FF, LF, USER, USERDIR, ACCESS,
  // COMSPEC, ANSWER, BUFFER, FILENUMB and the settings).
  std::optional<Value> lookup(const std::string& upper_name) const override;
};

}  // namespace tavimo
