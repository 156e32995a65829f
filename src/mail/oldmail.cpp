#include "mail/oldmail.hh"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "directory/printjob.hh"
#include "mail/msgfiles.hh"
#include "mail/newmail.hh"
#include "mail/take_in.hh"
#include "mail/writer_note.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/achoice.hh"
#include "runtime/widgets/form.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

bool blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

std::string answer_key(Session& s) {
  s.ANSWER = s.rt.kb.wait_char();
  if (!s.ANSWER.empty()) s.rt.out.text(s.ANSWER);
  return s.ANSWER;
}

// A one-key question on row 24, centred on the file name as the delete and print questions
// are; returns true for Y or y.
bool ask_about(Session& s, const std::string& FILENAME, const std::string& verb) {
  Runtime& rt = s.rt;
  rt.clear_eol(24, 0);
  rt.screen.move(24, 0);
  int L = static_cast<int>(shown_length(FILENAME));
  std::string lead(std::max(0, (58 - L) / 2), ' ');
  rt.out.text(lead + verb + FILENAME + " ? (Y/N)  ");
  std::string a = answer_key(s);
  return a == "Y" || a == "y";
}

// Removes DIRECTORY entry i (0-based): the following entries move up, the last becomes empty.
void remove_entry(Session& s, int i) {
  std::move(s.DIRECTORY.begin() + i + 1, s.DIRECTORY.end(), s.DIRECTORY.begin() + i);
  s.DIRECTORY.back().clear();
}

void read_file(Session& s, ListedFile& entry, long FILESIZE) {
  Runtime& rt = s.rt;
  rt.clear();
  if (FILESIZE > kMaxShown || FILESIZE == 0) {
    rt.say(12, 13, kTooLong);
    rt.say(14, 28, "Press any key to continue.");
    rt.kb.wait_key();
    return;
  }
  char answer = 0;
  std::string text;
  if (!view_message(s, entry, "Press F1 for help, Enter to exit, Esc to return to main menu",
                    &answer, &text)) {
    entry_changed(s, entry.name);
    return;
  }
  // Then the list again, as after Enter.
  if (answer != 0) {
    s.answer(s, answer, text);
    rt.kb.set_lastkey(key::kEnter);
  }
}

void rename_file(Session& s, int index, const std::string& FILENAME, ListedFile& entry) {
  Runtime& rt = s.rt;
  if (listed_state(rt.env, entry) == EntryResult::kChanged) {
    entry_changed(s, FILENAME);
    return;
  }
  std::string NEWFILENAM(80, ' ');
  std::string prompt = "Press Enter to exit or type a new name for " + FILENAME + "..";
  rt.clear_eol(24, 0);
  rt.say(24, 0, prompt);
  int field_col = static_cast<int>(prompt.size()) + 1;
  while (listed_state(rt.env, entry) == EntryResult::kDone) {
    std::vector<Get> gets{Get::var(24, field_col, "NEWFILENAM", NEWFILENAM, "@!")};
    if (read_gets(rt, gets).exit_key == key::kEsc) {
      rt.kb.set_lastkey(key::kEsc);
      return;
    }
    if (blank(NEWFILENAM)) return;
    const std::string target = TYPEDPATH(NEWFILENAM, s.USERDIR);
    take_in(s, &entry);
    const EntryResult r = rename_listed(rt.files, entry, target);
    if (r == EntryResult::kChanged) {
      entry_changed(s, FILENAME);
      return;
    }
    if (r != EntryResult::kDone && r != EntryResult::kGone) {
      unmapped_drive(s, target, 23);
      const std::string failed = "Rename failed, try a different filename or press Esc ..";
      rt.clear_eol(24, 0);
      rt.say(24, 0, failed);
      field_col = static_cast<int>(failed.size()) + 1;
      continue;
    }
    std::string entry = trim(NEWFILENAM);
    // A path, or a name too long for the name column, leaves the list: its line could not
    // name the file again.
    if (entry.find_first_of("\\/:") != std::string::npos || shown_length(entry) > 12) {
      remove_entry(s, index);
    } else {
      for (char& c : entry) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      relist(s, FILENAME, entry);
      entry = pad_shown(entry, 13);
      const std::string& old = s.DIRECTORY[index];
      const size_t rest = shown_prefix(old, 13);
      s.DIRECTORY[index] = entry + (old.size() > rest ? old.substr(rest) : std::string());
    }
  }
}

struct Descriptor {
  Env& env;
  int fd;
  ~Descriptor() { env.close(fd); }
};

// The listed file, open for printing; -1 after telling the user that the entry changed, or
// when the open error was given up.
int open_to_print(Session& s, const ListedFile& entry, const std::string& full) {
  Runtime& rt = s.rt;
  for (;;) {
    EntryResult r;
    int fd = open_listed(rt.env, entry, &r);
    if (fd >= 0) return fd;
    if (r == EntryResult::kChanged) {
      entry_changed(s, entry.name);
      return -1;
    }
    if (!rt.errors->open_error(ErrorWhere{rt.kb.current_proc()}.raised(), "TYPE", full, false)) {
      return -1;
    }
  }
}

// Shows and prints one stretch of a line: the printer gets the bytes as they are, the
// screen their characters (control characters as glyphs).
void type_bytes(Runtime& rt, const std::string& bytes) {
  if (bytes.empty()) return;
  rt.out.printer_bytes(bytes);
  bool print = rt.out.print;
  rt.out.print = false;
  rt.out.text(to_utf8(decode_text(bytes)));
  rt.out.print = print;
}

}  // namespace

int ACT(Session& s, int, int, int) {
  int k = s.rt.kb.lastkey();
  if (k == key::kEnter || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z')) return 1;
  if (k == key::kEsc) return 0;
  return 2;
}

void type_to_printer(Session& s, int fd) {
  Runtime& rt = s.rt;
  Env& env = rt.files.env();
  // What is sent is shown as it goes: the terminal is brought up to date now and then, and at
  // the end while the printer finishes.
  double shown_at = env.now().seconds;
  auto show = [&rt, &env, &shown_at](bool now) {
    double t = env.now().seconds;
    if (!now && std::fabs(t - shown_at) < 0.05) return;
    rt.refresh();
    shown_at = t;
  };

  std::string head(kWriterNoteHead, '\0');
  const long got_head = env.pread(fd, head.data(), head.size(), 0);
  head.resize(got_head > 0 ? static_cast<size_t>(got_head) : 0);
  const WriterNote note = writer_note(s, head, head.size() < kWriterNoteHead, env.fstat(fd).uid);

  rt.out.newline();
  // Lines longer than this are shown in pieces, cut between characters.
  constexpr size_t kPiece = 1 << 16;
  std::string line;
  std::vector<char> buf(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    long got = env.pread(fd, buf.data(), buf.size(), offset);
    if (got <= 0) break;
    const uint64_t start = offset;
    offset += static_cast<uint64_t>(got);
    for (long i = 0; i < got; ++i) {
      if (!note.text.empty() && start + i >= note.at && start + i <= note.end) {
        // The note takes the place of the From line's trailing blanks.
        if (start + i == note.at) line += note.text;
        if (start + i < note.end) continue;
      }
      char c = buf[i];
      if (c == '\x1a') {
        type_bytes(rt, line);
        show(true);
        return;
      }
      if (c == '\r') continue;
      if (c == '\n') {
        type_bytes(rt, line);
        line.clear();
        rt.out.newline();
        show(false);
        continue;
      }
      line.push_back(c);
      if (line.size() >= kPiece) {
        size_t cut = line.size();
        // Keep a UTF-8 sequence whole.
        for (int back = 0;
             back < 3 && cut > 0 && (static_cast<unsigned char>(line[cut - 1]) & 0xC0) == 0x80;
             ++back) {
          --cut;
        }
        if (cut > 0 && static_cast<unsigned char>(line[cut - 1]) >= 0xC0) --cut;
        if (cut == 0) cut = line.size();
        type_bytes(rt, line.substr(0, cut));
        line.erase(0, cut);
        show(false);
      }
    }
  }
  if (!note.text.empty() && note.at == offset) line += note.text;
  type_bytes(rt, line);
  show(true);
}

void OLDMAIL(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "OLDMAIL");
  if (no_mail_directory_set(s)) {
    no_mail_directory(s);
    return;
  }
  if (!mail_directory_mapped(s)) return;
  s.FILENUMB = 0;
  int unlisted = 0;
  int n = SCANALL(s, s.USERDIR, &unlisted, [&rt] {
    rt.clear();
    rt.say(12, 24, "Sorting directory, please wait... ");
    rt.refresh();
  });
  if (n == 0) {
    rt.clear();
    rt.screen.move(12, 0);
    rt.out.text(s.BEL);
    rt.say(13, 22, "No mail, press any key to return...");
    if (unlisted > 0) rt.say(15, 22, unlisted_text(unlisted));
    rt.kb.wait_key();
    return;
  }

  do {
    if (s.DIRECTORY[0].empty()) return;
    rt.clear();
    rt.say(24, 1,
           std::string("Arrow keys move, Enter = Read, D = Delete, R = Rename,") +
               " P = Print, Esc = Exit.");
    rt.screen.box(0, 22, 22, 58, Screen::kSingleFrame, rt.colors.standard);
    rt.say(1, 23, "file name       size   date   time");
    // Row 23 is free below the box: say that the list was cut short.
    if (unlisted > 0) rt.say(23, 23, unlisted_text(unlisted));

    std::vector<std::string> items;
    for (const std::string& line : s.DIRECTORY) {
      if (line.empty()) break;
      items.push_back(line);
    }
    s.FILENUMB = achoice(
        rt, 2, 23, 21, 57, items,
        [&s](int mode, int elem, int pos) { return ACT(s, mode, elem, pos); }, s.FILENUMB, 10);
    if (s.FILENUMB <= 0 || s.FILENUMB > static_cast<int>(items.size())) break;

    const int index = s.FILENUMB - 1;
    const std::string FILENAME = listed_name(s.DIRECTORY[index]);
    const std::string full = mail_path(s.USERDIR, FILENAME);
    ListedFile entry = listed_file(s, FILENAME);
    const long FILESIZE = static_cast<long>(listed_size(s.DIRECTORY[index]));
    switch (rt.kb.lastkey()) {
      case key::kEnter:
        read_file(s, entry, FILESIZE);
        break;
      case 'D':
      case 'd':
        if (ask_about(s, FILENAME, "Really delete ")) {
          if (remove_listed(rt.env, entry) == EntryResult::kChanged) {
            entry_changed(s, FILENAME);
            break;
          }
          // The entry goes whether or not the erase worked; the next visit lists it again.
          remove_entry(s, index);
        }
        break;
      case 'R':
      case 'r':
        rename_file(s, index, FILENAME, entry);
        break;
      case 'P':
      case 'p':
        if (ask_about(s, FILENAME, "Really print ")) {
          int fd = open_to_print(s, entry, full);
          if (fd < 0) break;
          Descriptor closer{rt.env, fd};
          rt.clear_eol(24, 0);
          if (!print_job(s, 24, 8, [&] {
                rt.clear();
                type_to_printer(s, fd);
              })) {
            return;
          }
        }
        break;
      default:
        break;
    }
  } while (rt.kb.lastkey() != key::kEsc);
}

}  // namespace tavimo
