/*
 * Runs one edit as a loop: draw, take a key, let the key handler act on it or pass it to the user
 * function, and stop at the first outcome other than kGoOn. Layout, view and key handler work on
 * one shared text, so a change made through any of them shows at the next draw. A ProgramEnd
 * thrown during the loop first offers changed text to on_end and then travels on.
 */
#include "runtime/widgets/memoedit.hh"

#include <string>

#include "runtime/base/errors.hh"
#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"
#include "runtime/widgets/editor_keys.hh"
#include "runtime/widgets/editor_layout.hh"
#include "runtime/widgets/editor_view.hh"

namespace tavimo {

namespace {

using memo::Outcome;

// The editor's run: the keys in turn, and the user function on the keys it leaves alone.
class Editor {
 public:
  Editor(Runtime& rt, const MemoArgs& a);
  std::string run();

 private:
  std::string edit();
  void draw() { view_.draw(rt_, text_); }
  Outcome apply_result(int r, int k);
  int call(int mode);

  Runtime& rt_;
  const MemoArgs& a_;
  // Members are initialised in declaration order: text_ may take its wrap width from view_, and
  // keys_ is given both, so this order must stay.
  memo::EditorView view_;
  memo::EditorLayout text_;
  memo::EditorKeys keys_;
};

Editor::Editor(Runtime& rt, const MemoArgs& a)
    : rt_(rt),
      a_(a),
      view_(a),
      text_(a.text,
            a.line_length > 0 ? static_cast<size_t>(a.line_length)
                              : static_cast<size_t>(view_.width()),
            a.editable, a.line, a.col),
      keys_(text_, view_, a.editable, a.tab_size > 0 ? static_cast<size_t>(a.tab_size) : 4) {
  view_.start(text_, a.win_row, a.win_col);
}

int Editor::call(int mode) {
  // The row is passed 1-based and the column 0-based: the start of the text is (1, 0).
  return a_.user_fn(mode, static_cast<int>(text_.line()) + 1, static_cast<int>(text_.col()));
}

// The user function's answer: 0 carries on as usual (a key the editor has no use for is
// dropped), 1 to 31 do what that key does, 32 drops the key, 33 types it as data.
Outcome Editor::apply_result(int r, int k) {
  if (r >= 1 && r <= 31 && keys_.handles(r)) return keys_.act(r);
  if (r == 33 && a_.editable && key::has_char(k)) text_.type(static_cast<char32_t>(k));
  return Outcome::kGoOn;
}

std::string Editor::run() {
  try {
    return edit();
  } catch (ProgramEnd& end) {
    // The exception is caught by reference and rethrown as it is, so the caller sees the
    // lengthened message.
    if (a_.on_end && a_.editable && text_.modified()) {
      const std::string said = a_.on_end(text_.serialize());
      if (!said.empty()) end.message += (end.message.empty() ? "" : "\n") + said;
    }
    throw;
  }
}

std::string Editor::edit() {
  Outcome o = Outcome::kGoOn;
  draw();
  if (a_.user_fn) {
    // At most 32 startup answers are applied, so a function that never answers 0 cannot hold up
    // the edit for ever.
    for (int i = 0; i < 32 && o == Outcome::kGoOn; ++i) {
      const int r = call(3);
      if (r == 0) break;
      o = apply_result(r, 0);
    }
  }
  while (o == Outcome::kGoOn) {
    draw();
    int k = rt_.kb.inkey();
    if (k == key::kNone || k == key::kResize) {
      if (a_.user_fn) {
        o = apply_result(call(0), 0);
        if (o != Outcome::kGoOn) break;
        draw();
      }
      k = rt_.kb.wait_key();
    }
    if (k == key::kResize || k == key::kNone) continue;
    if (k == key::kHangup) k = key::kEsc;
    if (keys_.handles(k)) {
      o = keys_.act(k);
    } else if (a_.user_fn) {
      o = apply_result(call(text_.modified() ? 2 : 1), k);
    }
  }
  draw();
  if (o == Outcome::kSave) {
    rt_.kb.set_lastkey(key::kCtrlW);
    // Unmodified text is returned from the arguments, not serialized again, so its bytes stay
    // exactly as given.
    return a_.editable && text_.modified() ? text_.serialize() : a_.text;
  }
  rt_.kb.set_lastkey(key::kEsc);
  return a_.text;
}

}  // namespace

std::string memoedit(Runtime& rt, const MemoArgs& args) {
  ProcScope scope(rt.kb, "MEMOEDIT");
  const std::string readvar = rt.kb.readvar();
  rt.kb.set_readvar("");
  struct Restore {
    Keyboard& kb;
    const std::string& var;
    ~Restore() { kb.set_readvar(var); }
  } restore{rt.kb, readvar};
  Editor ed(rt, args);
  return ed.run();
}

}  // namespace tavimo
