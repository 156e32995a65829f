#include "runtime/table/table_cursor.hh"

#include <algorithm>
#include <vector>

namespace tavimo {

using namespace table_errors;

bool TableCursor::entry_record(const ntx::Entry& e, std::string* r) {
  // The entry may belong to a record appended since the count was last read, so the count is
  // refreshed before the entry is judged.
  if (e.recno > hdr.reccount) refresh_count();
  if (e.recno > hdr.reccount && e.recno != 0 && unfinished()) return false;
  if (e.recno == 0 || e.recno > hdr.reccount) db_error(kIndexCorrupt);
  *r = read_record(e.recno);
  return true;
}

// Each retry is a fresh lookup from the last key and record number, not from a remembered place in
// the tree, so the index may change between two lookups.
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

// At the end cur_key keeps its old value. That does no harm, because a step from the end returns
// at once or goes to the bottom without using it.
void TableCursor::place(const std::optional<ntx::Entry>& e, std::string r) {
  if (e) {
    goto_rec(e->recno, std::move(r));
    cur_key = e->key;
  } else {
    goto_eof();
  }
}

// Going back from record 1 makes n 0, which ends the loop before the unsigned number can wrap.
// With 3 records and record 2 hidden, a search from 2 gives 3 forward and 1 back.
uint32_t TableCursor::visible_rec(uint32_t n, bool forward, std::string* r) {
  while (n >= 1 && n <= hdr.reccount) {
    *r = read_record(n);
    if (!hidden(*r)) return n;
    n = forward ? n + 1 : n - 1;
  }
  return 0;
}

void TableCursor::top() {
  drop_ahead();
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
  drop_ahead();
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
  // Only this case uses the queue. Backward steps, record order and steps from the end take the
  // direct path below.
  if (idx && forward && !at_eof) {
    step_ahead();
    return;
  }
  drop_ahead();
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

void TableCursor::fill_ahead(const std::string& key, uint32_t n) {
  drop_ahead();
  refresh_count();
  ahead_at = env().epoch_ns();
  bool end = false;
  std::vector<ntx::Entry> got = with_index(false, [&] {
    std::vector<ntx::Entry> v;
    try {
      idx->tree->run_after(key, n, kAheadEntries, &v, &end);
    } catch (const ntx::Corrupt&) {
      // Reported when the scan gets there, after the entries before it; damage met before
      // any entry is reported now.
      if (v.empty()) throw;
    }
    return v;
  });
  ahead_end = end;
  for (ntx::Entry& e : got) ahead.push_back(Ahead{std::move(e), {}, false});

  // The records in runs of nearby record numbers, one read each; a run that cannot be read
  // is left to the step that reaches it, which reports it as before.
  constexpr uint32_t kGap = 8;
  std::vector<Ahead*> order;
  for (Ahead& a : ahead)
    if (a.e.recno >= 1 && a.e.recno <= hdr.reccount) order.push_back(&a);
  std::sort(order.begin(), order.end(),
            [](const Ahead* a, const Ahead* b) { return a->e.recno < b->e.recno; });
  std::string buf;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && order[j]->e.recno - order[j - 1]->e.recno <= kGap) ++j;
    const uint32_t first = order[i]->e.recno, last = order[j - 1]->e.recno;
    buf.resize(size_t(last - first + 1) * hdr.record_len);
    if (read_at(fd, buf.data(), buf.size(), hdr.record_pos(first)) == long(buf.size())) {
      for (size_t k = i; k < j; ++k) {
        order[k]->rec =
            buf.substr(size_t(order[k]->e.recno - first) * hdr.record_len, hdr.record_len);
        order[k]->read = true;
      }
    }
    i = j;
  }
  ahead_key = key;
  ahead_recno = n;
}

void TableCursor::step_ahead() {
  at_bof = false;
  const int64_t now = env().epoch_ns();
  const int64_t fresh_for = remote ? kAheadRemoteNs : kAheadNs;
  // Read ahead from where we stand, unless what was read ahead follows it and is fresh.
  if (ahead_key != cur_key || ahead_recno != recno || now < ahead_at ||
      now - ahead_at > fresh_for || (ahead.empty() && !ahead_end))
    fill_ahead(cur_key, recno);
  for (;;) {
    if (ahead.empty()) {
      if (ahead_end) {
        goto_eof();
        return;
      }
      fill_ahead(ahead_key, ahead_recno);
      continue;
    }
    Ahead a = std::move(ahead.front());
    ahead.pop_front();
    // What is left ahead follows this entry.
    ahead_key = a.e.key;
    // Moved on even when the entry turns out hidden or unpublished, so a refill continues after it
    // instead of finding it again.
    ahead_recno = a.e.recno;
    std::string r;
    bool ok = true;
    if (a.read)
      r = std::move(a.rec);
    else
      ok = entry_record(a.e, &r);
    if (ok && !hidden(r)) {
      place(a.e, std::move(r));
      return;
    }
  }
}

}  // namespace tavimo
