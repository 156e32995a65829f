#include "directory/userdb.hh"

#include "session/session.hh"

namespace tavimo {

namespace {

constexpr const char* kTable = "MAILDATA";
constexpr const char* kIndex = "MAILUSER";

void open_shared(Runtime& rt, bool with_index) {
  rt.table.use(kTable, false);
  if (with_index && rt.table.is_open()) rt.table.set_index(kIndex);
  rt.table.go_top();
}

// The exclusive-open wait: true with the table open exclusively; false when the user gave
// up (or the open failed otherwise), with the table open shared again as it was.
bool exclusive_open_wait(Session& s) {
  Runtime& rt = s.rt;
  const bool had_index = rt.table.has_index();
  rt.table.use(kTable, true);
  while (rt.table.neterr()) {
    rt.clear();
    rt.say(11, 17, "Another user is using this database, try again later.");
    rt.say(13, 26, "Press any key to return ...");
    if (rt.kb.inkey(5.0) != 0) {
      open_shared(rt, had_index);
      return false;
    }
    rt.table.use(kTable, true);
  }
  if (!rt.table.is_open()) {
    open_shared(rt, had_index);
    return false;
  }
  return true;
}

}  // namespace

void PACK(Session& s) {
  Runtime& rt = s.rt;
  if (!exclusive_open_wait(s)) return;
  rt.table.set_index(kIndex);
  rt.table.go_top();
  rt.clear();
  rt.say(12, 23, "Packing database, please wait ...");
  rt.refresh();
  rt.table.pack();
  open_shared(rt, true);
}

void REINDEX(Session& s) {
  Runtime& rt = s.rt;
  if (!exclusive_open_wait(s)) return;
  rt.clear();
  rt.say(12, 22, "Reindexing database, please wait ...");
  rt.refresh();
  rt.table.index_on("name", kIndex);
  open_shared(rt, true);
}

}  // namespace tavimo
