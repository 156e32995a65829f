// The table browse (DBEDIT with no arguments): the whole screen, one record per row, every
// field as a column, in index order, deleted records hidden; view only. Arrows, PgUp, PgDn,
// Home, End move; Enter or Esc ends.
#pragma once

namespace tavimo {

class Runtime;
void dbedit(Runtime& rt);

}  // namespace tavimo
