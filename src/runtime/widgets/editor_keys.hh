// What each key does in the editor: which keys it handles itself (a view-only window fewer),
// the cursor moves (a view-only window scrolls the text under the cursor instead) and the
// edits they call on the layout.
#pragma once

#include <cstddef>

#include "runtime/widgets/editor_layout.hh"
#include "runtime/widgets/editor_view.hh"

namespace tavimo::memo {

enum class Outcome { kGoOn, kSave, kAbort };

class EditorKeys {
 public:
  EditorKeys(EditorLayout& text, EditorView& view, bool editable, size_t tab);
  bool handles(int k) const;
  Outcome act(int k);

 private:
  void vertical(long delta);

  EditorLayout& text_;
  EditorView& view_;
  bool editable_;
  size_t tab_;
};

}  // namespace tavimo::memo
