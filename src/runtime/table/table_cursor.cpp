#include "runtime/table/table_cursor.hh"

namespace tavimo {

using namespace table_errors;

bool TableCursor::entry_record(const ntx::Entry& e, std::string* r) {
  if (e.recno > hdr.reccount) refresh_count();
  if (e.recno > hdr.reccount && e.recno != 0 && unfinished()) return false;
  if (e.recno == 0 || e.recno > hdr.reccount) db_error(kIndexCorrupt);
  *r = read_record(e.recno);
  return true;
}

std::optional<ntx::Entry> TableCursor::visible(std::optional<ntx::Entry> e, bool forward,
                                               std::string* r) {
  while (e) {
    if (entry_record(*e, r) && !hidden(*r)) return e;
    ntx::Entry cur = *e;
    e = with_index(false, [&] {
      return forward ? idx->tree->seek_ge(cur.key, cur.recno, true)
                     : idx->tree->seek_lt(cur.key, cur.recno);
    });
  }
  return e;
}

void TableCursor::place(const std::optional<ntx::Entry>& e, std::string r) {
  if (e) {
    goto_rec(e->recno, std::move(r));
    cur_key = e->key;
  } else {
    goto_eof();
  }
}

uint32_t TableCursor::visible_rec(uint32_t n, bool forward, std::string* r) {
  while (n >= 1 && n <= hdr.reccount) {
    *r = read_record(n);
    if (!hidden(*r)) return n;
    n = forward ? n + 1 : n - 1;
  }
  return 0;
}

void TableCursor::top() {
  refresh_count();
  at_bof = false;
  std::string r;
  if (idx) {
    auto e = with_index(false, [&] { return idx->tree->first(); });
    e = visible(e, true, &r);
    place(e, r);
  } else {
    uint32_t n = visible_rec(1, true, &r);
    if (n)
      goto_rec(n, r);
    else
      goto_eof();
  }
  if (at_eof) at_bof = true;
}

void TableCursor::bottom() {
  refresh_count();
  at_bof = false;
  std::string r;
  if (idx) {
    auto e = with_index(false, [&] { return idx->tree->last(); });
    e = visible(e, false, &r);
    place(e, r);
  } else {
    uint32_t n = visible_rec(hdr.reccount, false, &r);
    if (n)
      goto_rec(n, r);
    else
      goto_eof();
  }
  if (at_eof) at_bof = true;
}

void TableCursor::step(bool forward) {
  refresh_count();
  at_bof = false;
  if (at_eof) {
    if (forward) return;
    bottom();
    return;
  }
  std::string r;
  if (idx) {
    ntx::Entry cur{cur_key, recno};
    auto e = with_index(false, [&] {
      return forward ? idx->tree->seek_ge(cur.key, cur.recno, true)
                     : idx->tree->seek_lt(cur.key, cur.recno);
    });
    e = visible(e, forward, &r);
    if (e) {
      place(e, r);
    } else if (forward) {
      goto_eof();
    } else {
      at_bof = true;  // stays on the first record
      rec = read_record(recno);
    }
  } else {
    uint32_t n = visible_rec(forward ? recno + 1 : recno - 1, forward, &r);
    if (n) {
      goto_rec(n, r);
    } else if (forward) {
      goto_eof();
    } else {
      at_bof = true;
      rec = read_record(recno);
    }
  }
}

}  // namespace tavimo
