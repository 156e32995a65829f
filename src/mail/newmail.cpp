#include "mail/newmail.hh"

#include <vector>

#include "mail/msgfiles.hh"
#include "mail/take_in.hh"
#include "mail/writer_note.hh"
#include "runtime/widgets/form.hh"
#include "runtime/widgets/memoedit.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// What the editor's help adds in the readers' views.
constexpr const char* kAnswerHelp = "          R  to   Reply     A  Reply to all     F  Forward";

// Messages up to this size are deleted on Enter without a question.
constexpr long kDeleteUnasked = 1023;

bool blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

// Clears row 24 and shows `prompt` there, the entry field one column after it.
void prompt_line(Runtime& rt, const std::string& prompt) {
  rt.clear_eol(24, 0);
  rt.say(24, 0, prompt);
}

// Fills in NEWFILENAM one column after `prompt_len`; false when left with Esc.
bool read_name(Runtime& rt, int prompt_len, std::string& name) {
  std::vector<Get> gets{Get::var(24, prompt_len + 1, "NEWFILENAM", name, "@!")};
  ReadResult r = read_gets(rt, gets);
  return r.exit_key != key::kEsc;
}

// Takes one key answering a question; returns its character ("" for a key without one),
// echoed at the cursor.
std::string answer_key(Session& s) {
  s.ANSWER = s.rt.kb.wait_char();
  if (!s.ANSWER.empty()) s.rt.out.text(s.ANSWER);
  return s.ANSWER;
}

}  // namespace

bool is_answer_key(int key) {
  return key == 'R' || key == 'r' || key == 'A' || key == 'a' || key == 'F' || key == 'f';
}

int EXIT_ON_EN(Session& s, int mode) {
  if (mode == 0 && s.rt.kb.lastkey() == key::kEnter) s.rt.kb.keyboard("\x17");
  return 0;
}

bool view_message(Session& s, ListedFile& file, const std::string& help, char* answer,
                  std::string* text) {
  Runtime& rt = s.rt;
  take_in(s, &file);
  EntryResult state;
  int fd = open_listed(rt.env, file, &state);
  if (state == EntryResult::kChanged) return false;
  s.BUFFER.clear();
  std::string read;
  if (fd >= 0) {
    read = rt.files.memoread_fd(fd);
    s.BUFFER = with_note(read, writer_note(s, read, true, rt.env.fstat(fd).uid));
    rt.env.close(fd);
  }
  if (answer != nullptr) *answer = 0;
  rt.screen.box(1, 0, 23, 79, Screen::kSingleFrame, rt.colors.standard);
  rt.say(24, 0, help);
  // The view's first key: changes nothing, and makes it, not the key that started the
  // reader, the last key when the view first falls idle.
  rt.kb.keyboard(" ");
  MemoArgs args;
  args.text = s.BUFFER;
  args.top = 2;
  args.left = 2;
  args.bottom = 22;
  args.right = 77;
  args.editable = false;
  const bool answerable = answer != nullptr && s.answer;
  args.user_fn = [&s, answer, answerable](int mode, int, int) {
    const int k = s.rt.kb.lastkey();
    if (mode == 0 && answerable && is_answer_key(k)) {
      *answer = static_cast<char>(k);
      s.rt.kb.keyboard("\x17");
      return 0;
    }
    return EXIT_ON_EN(s, mode);
  };
  if (answerable) s.editor_help = {kAnswerHelp};
  memoedit(rt, args);
  s.editor_help.clear();
  s.BUFFER.clear();
  if (text != nullptr) *text = std::move(read);
  return true;
}

void NEWMAIL(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "NEWMAIL");
  if (no_mail_directory_set(s)) {
    no_mail_directory(s);
    return;
  }
  if (!mail_directory_mapped(s)) return;
  for (;;) {
    int unlisted = 0;
    int n = SCANNEW(s, s.USERDIR, &unlisted);
    rt.clear();
    if (n == 0) {
      rt.say(13, 20, "No unread mail, press any key to return ... ");
      if (unlisted > 0) rt.say(15, 20, unlisted_text(unlisted));
      rt.kb.wait_key();
      return;
    }
    const std::string FILENAME = listed_name(s.DIRECTORY[0]);
    ListedFile entry = listed_file(s, FILENAME);
    const long FILESIZE = static_cast<long>(listed_size(s.DIRECTORY[0]));
    rt.clear();
    // Row 0 is free above the view: say that the list was cut short.
    if (unlisted > 0) rt.say(0, 0, unlisted_text(unlisted));
    if (FILESIZE > kMaxShown || FILESIZE == 0) {
      rt.say(12, 13, kTooLong);
    } else {
      char answer = 0;
      std::string text;
      if (!view_message(s, entry, "Press Enter or F10 to continue, Esc to abort, F1 for help.",
                        &answer, &text)) {
        entry_changed(s, FILENAME);
        continue;
      }
      // The message stays new mail: it is shown again once the answer is sent or given up.
      if (answer != 0) {
        s.answer(s, answer, text);
        continue;
      }
    }
    if (rt.kb.lastkey() == key::kEsc) return;

    const std::string kSavePrompt = "Press Enter to delete or type a filename to save ..";
    const std::string kFailed = "Rename failed, try a new filename ..";
    std::string NEWFILENAM(80, ' ');
    int prompt_len = static_cast<int>(kSavePrompt.size());
    prompt_line(rt, kSavePrompt);
    // Saving and deleting act on the listed file only; a name that now holds another file
    // is left alone.
    auto changed = [&](EntryResult r) {
      if (r != EntryResult::kChanged) return false;
      entry_changed(s, FILENAME);
      return true;
    };
    for (;;) {
      const EntryResult state = listed_state(rt.env, entry);
      if (changed(state) || state != EntryResult::kDone) break;
      if (!read_name(rt, prompt_len, NEWFILENAM)) return;
      if (!blank(NEWFILENAM)) {
        const std::string target = TYPEDPATH(NEWFILENAM, s.USERDIR);
        // A message too long to show is taken in as it is saved.
        take_in(s, &entry);
        EntryResult r = rename_listed(rt.files, entry, target);
        if (changed(r)) break;
        if (r != EntryResult::kDone) {
          // Row 0 is free above the view.
          unmapped_drive(s, target, 0);
          prompt_line(rt, kFailed);
          prompt_len = static_cast<int>(kFailed.size());
        }
        continue;
      }
      if (FILESIZE >= 1 && FILESIZE <= kDeleteUnasked) {
        if (changed(remove_listed(rt.env, entry))) break;
        continue;
      }
      rt.clear_eol(24, 0);
      rt.screen.move(24, 0);
      const std::string what =
          FILESIZE > 0 ? "longish (" + std::to_string(FILESIZE) + " char.)" : "very long";
      rt.out.text("Do you really want to delete this " + what + " message ? (Y/N) ");
      std::string a = answer_key(s);
      if ((a == "Y" || a == "y") && changed(remove_listed(rt.env, entry))) break;
      prompt_len = static_cast<int>(kSavePrompt.size());
      prompt_line(rt, kSavePrompt);
    }
  }
}

}  // namespace tavimo
