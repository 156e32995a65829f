#include "runtime/table/ntx.hh"

#include <algorithm>
#include <cstring>

#include "runtime/table/dbf.hh"

namespace tavimo::ntx {

using dbf::get_u16;
using dbf::get_u32;
using dbf::put_u16;
using dbf::put_u32;

namespace {

// Items that fit a page: count, one offset per item slot, the slots.
uint16_t capacity(int item_size) {
  // One slot is taken off for the rightmost child, which follows the last item. With a 10-byte key
  // the item size is 18: 1022 / 20 gives 51 slots, so 50 items, and the page uses 2 + 51 * 20 =
  // 1022 bytes.
  return uint16_t(int(kPage - 2) / (item_size + 2) - 1);
}

}  // namespace

// Record numbers break ties, so equal keys still have a fixed order and remove() can find one
// particular entry among them.
int compare(const std::string& ak, uint32_t ar, const std::string& bk, uint32_t br) {
  int c = ak.compare(bk);  // std::string compares as unsigned char
  if (c != 0) return c < 0 ? -1 : 1;
  return ar < br ? -1 : ar > br ? 1 : 0;
}

static int compare(const Item& a, const std::string& k, uint32_t r) {
  return compare(a.key, a.recno, k, r);
}

// The 8 bytes added to the key hold the left child offset and the record number. The widest key,
// 250 bytes, makes items of 258 and 1022 / 260 - 1 = 2 items a page, the fewest accepted. The root
// stays 0, which parse_header() refuses, until build_keys() sets it in its own copy.
bool make_header(const std::string& key_expr, int key_size, Header* h) {
  if (key_size < 1 || key_size > 250) return false;
  *h = Header{};
  h->key_size = uint16_t(key_size);
  h->item_size = uint16_t(key_size + 8);
  h->max_items = capacity(h->item_size);
  h->half_page = uint16_t(h->max_items / 2);
  h->key_expr = key_expr.substr(0, kExprSize - 1);
  return h->max_items >= 2;
}

// *h is assigned only after every check has passed, so on false the caller's header is unchanged
// and *why holds the reason.
bool parse_header(const unsigned char* p, Header* h, std::string* why) {
  Header r;
  r.signature = get_u16(p);
  r.version = get_u16(p + 2);
  r.root = get_u32(p + 4);
  r.next_free = get_u32(p + 8);
  r.item_size = get_u16(p + 12);
  r.key_size = get_u16(p + 14);
  r.decimals = get_u16(p + 16);
  r.max_items = get_u16(p + 18);
  r.half_page = get_u16(p + 20);
  size_t n = 0;
  while (n < kExprSize && p[22 + n] != 0) ++n;
  r.key_expr.assign(reinterpret_cast<const char*>(p + 22), n);
  r.unique = p[22 + kExprSize];
  if (r.signature != kSignature && r.signature != 3) {
    *why = "bad signature " + std::to_string(r.signature);
    return false;
  }
  if (r.key_size < 1 || r.item_size != r.key_size + 8) {
    *why = "key size " + std::to_string(r.key_size) + " does not match item size " +
           std::to_string(r.item_size);
    return false;
  }
  // The file's own max_items is kept if its slots fit the page, even where capacity() would give
  // another number. The extra slot for the rightmost child is counted in.
  if (r.max_items < 2 || 2 + (uint32_t(r.max_items) + 1) * (r.item_size + 2u) > kPage) {
    *why = "key size " + std::to_string(r.key_size) + " with " + std::to_string(r.max_items) +
           " items does not fit a page";
    return false;
  }
  if (r.root < kPage || r.root % kPage != 0) {
    *why = "root page offset " + std::to_string(r.root) + " is not a page";
    return false;
  }
  *h = r;
  return true;
}

void write_header(const Header& h, unsigned char* p) {
  std::memset(p, 0, kPage);
  put_u16(p, h.signature);
  put_u16(p + 2, h.version);
  put_u32(p + 4, h.root);
  put_u32(p + 8, h.next_free);
  put_u16(p + 12, h.item_size);
  put_u16(p + 14, h.key_size);
  put_u16(p + 16, h.decimals);
  put_u16(p + 18, h.max_items);
  put_u16(p + 20, h.half_page);
  // At most 255 bytes are copied into the 256-byte field, so the zeroed page always leaves a NUL
  // after the expression.
  std::memcpy(p + 22, h.key_expr.data(), std::min(h.key_expr.size(), kExprSize - 1));
  p[22 + kExprSize] = h.unique;
}

bool parse_page(const unsigned char* buf, const Header& h, Page* out, std::string* why) {
  uint16_t count = get_u16(buf);
  if (count > h.max_items) {
    *why =
        "page holds " + std::to_string(count) + " items, more than " + std::to_string(h.max_items);
    return false;
  }
  Page p;
  p.items.reserve(count);
  int children = 0;
  // Runs one step past the last item, because slot `count` holds the rightmost child. Items are
  // found through the offset table, so they may lie in the page in any physical order.
  for (uint32_t i = 0; i <= count; ++i) {
    uint32_t off = get_u16(buf + 2 + 2 * i);
    if (off < 2 || off + h.item_size > kPage) {
      *why = "item offset " + std::to_string(off) + " outside the page";
      return false;
    }
    uint32_t left = get_u32(buf + off);
    if (left != 0) {
      if (left < kPage || left % kPage != 0) {
        *why = "child offset " + std::to_string(left) + " is not a page";
        return false;
      }
      ++children;
    }
    if (i == count) {
      p.right = left;
      break;
    }
    Item it;
    it.left = left;
    it.recno = get_u32(buf + off + 4);
    it.key.assign(reinterpret_cast<const char*>(buf + off + 8), h.key_size);
    if (it.recno == 0) {
      *why = "item with record number 0";
      return false;
    }
    // Only keys are compared here; the order of record numbers among equal keys is not checked.
    if (!p.items.empty() && it.key < p.items.back().key) {
      *why = "keys out of order";
      return false;
    }
    p.items.push_back(std::move(it));
  }
  // A leaf has no child at all and a branch with n items has n + 1. Page::leaf() looks at `right`
  // alone, so a mixed page would be taken for the wrong kind.
  if (children != 0 && children != count + 1) {
    *why = "page mixes leaf and branch items";
    return false;
  }
  *out = std::move(p);
  return true;
}

void write_page(const Page& p, const Header& h, unsigned char* buf) {
  std::memset(buf, 0, kPage);
  // Every slot gets its offset, used or not, at a fixed place. With 50 items of 18 bytes there are
  // 51 slots starting at 104, and the last begins at 1004 and ends at 1022.
  uint32_t slots = uint32_t(h.max_items) + 1;
  uint32_t base = 2 + 2 * slots;
  put_u16(buf, uint16_t(p.items.size()));
  for (uint32_t i = 0; i < slots; ++i) {
    uint32_t off = base + i * h.item_size;
    put_u16(buf + 2 + 2 * i, uint16_t(off));
    if (i < p.items.size()) {
      const Item& it = p.items[i];
      put_u32(buf + off, it.left);
      put_u32(buf + off + 4, it.recno);
      // A key longer than the field is cut, a shorter one is padded with blanks below, so the
      // stored width is always key_size.
      std::memcpy(buf + off + 8, it.key.data(), std::min<size_t>(it.key.size(), h.key_size));
      if (it.key.size() < h.key_size)
        std::memset(buf + off + 8 + it.key.size(), ' ', h.key_size - it.key.size());
    } else if (i == p.items.size()) {
      put_u32(buf + off, p.right);
    }
  }
}

void Tree::load_header() {
  unsigned char buf[kPage];
  if (!io_.read(0, buf)) throw Corrupt{"index shorter than its header"};
  Header h;
  std::string why;
  if (!parse_header(buf, &h, &why)) throw Corrupt{why};
  // The counter has 16 bits: the file size guards against it coming round to the same value.
  uint64_t size = io_.size();
  // Any difference from the remembered state means the cached pages may be stale. The first call,
  // and the first after a failed flush(), come here with have_header_ false and clear the cache
  // too.
  if (!have_header_ || h.version != h_.version || h.root != h_.root || h.key_size != h_.key_size ||
      h.max_items != h_.max_items || size != size_)
    cache_.clear();
  size_ = size;
  // Bounded memory: a long run over a big index starts afresh now and then.
  if (cache_.size() > 16384) cache_.clear();
  h_ = h;
  have_header_ = true;
}

// The reference stays good while other pages are added, since unordered_map does not move its
// elements; insert() and fix_underflow() hold several at once. Only clearing the cache ends it.
Page& Tree::page(uint32_t offset) {
  auto it = cache_.find(offset);
  if (it != cache_.end()) return it->second;
  if (offset < kPage || offset % kPage != 0)
    throw Corrupt{"page offset " + std::to_string(offset) + " is not a page"};
  unsigned char buf[kPage];
  if (!io_.read(offset, buf))
    throw Corrupt{"page at " + std::to_string(offset) + " beyond the end of the file"};
  Page p;
  std::string why;
  if (!parse_page(buf, h_, &p, &why))
    throw Corrupt{"page at " + std::to_string(offset) + ": " + why};
  return cache_.emplace(offset, std::move(p)).first->second;
}

void Tree::trim_cache() {
  // About a megabyte of parsed pages.
  constexpr size_t kMaxCachedPages = 256;
  // Changed pages exist only in the cache until flush(), so nothing is dropped while dirty_ has
  // entries. The searches call this before they take a page reference, which clearing would leave
  // dangling.
  if (cache_.size() > kMaxCachedPages && dirty_.empty()) cache_.clear();
}

// On each page the first item past the target becomes the candidate, then the search goes into the
// child on its left, where a closer one may be. Looking for G with M in the root and C, K in the
// left leaf, M is replaced by K; with C, E in that leaf, M stands.
std::optional<Entry> Tree::seek_ge(const std::string& key, uint32_t recno, bool strict) {
  trim_cache();
  std::optional<Entry> best;
  uint32_t off = h_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Page& p = page(off);
    auto it = std::partition_point(p.items.begin(), p.items.end(), [&](const Item& a) {
      int c = compare(a, key, recno);
      return strict ? c <= 0 : c < 0;
    });
    size_t i = size_t(it - p.items.begin());
    if (i < p.items.size()) {
      // Only sorted pages answer a search; anything else could send a scan backwards.
      int c = compare(p.items[i], key, recno);
      if (strict ? c <= 0 : c < 0) throw Corrupt{"keys out of order"};
      if (best && compare(p.items[i], best->key, best->recno) > 0)
        throw Corrupt{"keys out of order"};
      best = Entry{p.items[i].key, p.items[i].recno};
    }
    if (p.leaf()) return best;
    off = p.child(i);
  }
  throw Corrupt{"index pages form a loop"};
}

// The mirror of seek_ge(): the last item before the target is the candidate, and the child to its
// right can only hold later entries, so a find further down replaces it.
std::optional<Entry> Tree::seek_lt(const std::string& key, uint32_t recno) {
  trim_cache();
  std::optional<Entry> best;
  uint32_t off = h_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Page& p = page(off);
    auto it = std::partition_point(p.items.begin(), p.items.end(),
                                   [&](const Item& a) { return compare(a, key, recno) < 0; });
    size_t i = size_t(it - p.items.begin());
    if (i > 0) {
      if (compare(p.items[i - 1], key, recno) >= 0) throw Corrupt{"keys out of order"};
      if (best && compare(p.items[i - 1], best->key, best->recno) < 0)
        throw Corrupt{"keys out of order"};
      best = Entry{p.items[i - 1].key, p.items[i - 1].recno};
    }
    if (p.leaf()) return best;
    off = p.child(i);
  }
  throw Corrupt{"index pages form a loop"};
}

void Tree::run_after(const std::string& key, uint32_t recno, size_t n, std::vector<Entry>* out,
                     bool* end) {
  trim_cache();
  *end = false;
  // The pages from the root down, each with the item to give once its left child is done.
  struct Level {
    uint32_t off;
    size_t next;
  };
  std::vector<Level> path;
  auto descend = [&](uint32_t off, const std::string* k, uint32_t r) {
    for (;;) {
      if (path.size() >= size_t(kMaxDepth)) throw Corrupt{"index pages form a loop"};
      Page& p = page(off);
      size_t i = 0;
      if (k) {
        i = size_t(std::partition_point(p.items.begin(), p.items.end(),
                                        [&](const Item& a) { return compare(a, *k, r) <= 0; }) -
                   p.items.begin());
      }
      path.push_back(Level{off, i});
      if (p.leaf()) return;
      off = p.child(i);
    }
  };
  descend(h_.root, &key, recno);
  Entry previous{key, recno};
  while (out->size() < n) {
    if (path.empty()) {
      *end = true;
      return;
    }
    Level& at = path.back();
    Page& p = page(at.off);
    if (at.next >= p.items.size()) {
      path.pop_back();
      continue;
    }
    const Item& it = p.items[at.next++];
    // Only sorted pages answer; anything else could send a scan backwards or round.
    if (compare(it, previous.key, previous.recno) <= 0) throw Corrupt{"keys out of order"};
    out->push_back(Entry{it.key, it.recno});
    previous = out->back();
    if (!p.leaf()) descend(p.child(at.next), nullptr, 0);
  }
}

std::optional<Entry> Tree::first() {
  // parse_page() refuses record number 0, so this pair sorts before any entry read from a page. An
  // empty tree gives no entry.
  return seek_ge(std::string(h_.key_size, '\0'), 0);
}

std::optional<Entry> Tree::last() {
  return seek_lt(std::string(h_.key_size, '\xff'), UINT32_MAX);
}

// New pages come from the end of the file, from the position insert() worked out. The blank page
// goes into the cache at once, so that page() does not try to read it from the file.
uint32_t Tree::allocate() {
  uint32_t off = next_alloc_;
  next_alloc_ += kPage;
  cache_.emplace(off, Page{});
  return off;
}

void Tree::mark(uint32_t offset) {
  // Each page is listed once, in the order first marked; flush() keeps that order within its new
  // and old groups.
  if (std::find(dirty_.begin(), dirty_.end(), offset) == dirty_.end()) dirty_.push_back(offset);
}

void Tree::flush() {
  uint64_t old_size = io_.size();
  std::vector<uint32_t> order;
  // New pages first, so that nothing old points at a page not yet written.
  for (uint32_t off : dirty_)
    if (off >= old_size) order.push_back(off);
  for (uint32_t off : dirty_)
    if (off < old_size) order.push_back(off);
  // Emptied before the writes, so a failure leaves no page queued for a later change.
  dirty_.clear();
  unsigned char buf[kPage];
  for (uint32_t off : order) {
    write_page(page(off), h_, buf);
    if (!io_.write(off, buf)) {
      // The cached pages and h_ may no longer agree with the file. With have_header_ false the
      // next load_header() starts from what is on disk.
      cache_.clear();
      have_header_ = false;
      throw WriteFailed{};
    }
  }
  // The header is written after the pages, with the new root and the next version. The counter
  // wraps from 65535 to 0.
  h_.version = uint16_t(h_.version + 1);
  h_.next_free = 0;
  write_header(h_, buf);
  if (!io_.write(0, buf)) {
    cache_.clear();
    have_header_ = false;
    throw WriteFailed{};
  }
  // Together with the version in h_, this keeps the next load_header() from taking our own write
  // for another copy's and dropping the cache.
  size_ = io_.size();
}

void Tree::insert(const Entry& e) {
  uint64_t size = io_.size();
  // Rounded up to a whole page: a file of 3000 bytes puts the next page at 3072.
  next_alloc_ = uint32_t((size + kPage - 1) / kPage * kPage);
  if (next_alloc_ < kPage) next_alloc_ = kPage;
  dirty_.clear();
  // The branch pages passed on the way down, each with the index of the child taken; splits go
  // back up along it.
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t node = h_.root;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxDepth) throw Corrupt{"index pages form a loop"};
    Page& p = page(node);
    auto it = std::partition_point(p.items.begin(), p.items.end(),
                                   [&](const Item& a) { return compare(a, e.key, e.recno) <= 0; });
    size_t i = size_t(it - p.items.begin());
    if (p.leaf()) {
      p.items.insert(it, Item{0, e.recno, e.key});
      mark(node);
      break;
    }
    path.emplace_back(node, i);
    node = p.child(i);
  }
  // A page may hold one item too many in memory, but must be split before write_page() sees it.
  // With 51 items, mid is 25: 25 stay, the median goes up and 25 move to the new page.
  while (page(node).items.size() > h_.max_items) {
    uint32_t roff = allocate();
    Page& p = page(node);
    Page& right = page(roff);
    size_t mid = p.items.size() / 2;
    Item median = p.items[mid];
    right.items.assign(p.items.begin() + long(mid) + 1, p.items.end());
    right.right = p.right;
    // The median's left child lies between the remaining items and the median, so it becomes the
    // rightmost child here. In a leaf it is 0, which keeps the page a leaf.
    p.right = median.left;
    p.items.resize(mid);
    median.left = node;
    mark(roff);
    mark(node);
    // The root itself was split: a new root with the median as its only item makes the tree one
    // level deeper.
    if (path.empty()) {
      uint32_t root = allocate();
      Page& r = page(root);
      r.items.push_back(median);
      r.right = roff;
      mark(root);
      h_.root = root;
      break;
    }
    auto [poff, pi] = path.back();
    path.pop_back();
    Page& par = page(poff);
    // The link that led to the split page must now lead to its right half, and the median,
    // pointing to the left half, goes in just before it. If the child left of M splits around G,
    // then C, M becomes C, G, M.
    if (pi < par.items.size())
      par.items[pi].left = roff;
    else
      par.right = roff;
    par.items.insert(par.items.begin() + long(pi), median);
    mark(poff);
    node = poff;
  }
  flush();
}

bool Tree::remove(const Entry& e) {
  dirty_.clear();
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t node = h_.root;
  size_t at = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxDepth) throw Corrupt{"index pages form a loop"};
    Page& p = page(node);
    auto it = std::partition_point(p.items.begin(), p.items.end(),
                                   [&](const Item& a) { return compare(a, e.key, e.recno) < 0; });
    size_t i = size_t(it - p.items.begin());
    if (i < p.items.size() && compare(p.items[i], e.key, e.recno) == 0) {
      at = i;
      break;
    }
    // The entry is not in the tree: no page was changed and nothing is written.
    if (p.leaf()) return false;
    path.emplace_back(node, i);
    node = p.child(i);
  }
  uint32_t fix = node;
  if (page(node).leaf()) {
    Page& p = page(node);
    p.items.erase(p.items.begin() + long(at));
    mark(node);
  } else {
    // Take the predecessor from the rightmost leaf of the left subtree.
    path.emplace_back(node, at);
    uint32_t c = page(node).child(at);
    for (int depth = 0; !page(c).leaf(); ++depth) {
      if (depth >= kMaxDepth) throw Corrupt{"index pages form a loop"};
      Page& q = page(c);
      // The index items.size() stands for the rightmost child, so fix_underflow() can come back up
      // from the leaf by the same path.
      path.emplace_back(c, q.items.size());
      c = q.right;
    }
    Page& q = page(c);
    if (q.items.empty()) throw Corrupt{"empty leaf page"};
    Item pred = q.items.back();
    q.items.pop_back();
    mark(c);
    Page& p = page(node);
    // Only key and record number are replaced; the item's left link still leads to the subtree the
    // predecessor came from.
    p.items[at].key = pred.key;
    p.items[at].recno = pred.recno;
    mark(node);
    // The leaf is the page that lost an item, so the repair starts there and not at the branch.
    fix = c;
  }
  fix_underflow(path, fix);
  flush();
  return true;
}

// Brings a page with fewer than half of max_items back up, by moving one item over from a sibling
// or, if neither can spare one, by merging, which takes an item from the parent and repeats the
// test there. All of it happens in the cache; the caller flushes.
void Tree::fix_underflow(std::vector<std::pair<uint32_t, size_t>>& path, uint32_t node) {
  size_t min = h_.max_items / 2;
  for (;;) {
    Page& c = page(node);
    if (path.empty()) {
      // The root may hold few items, but a branch left with none has a single child, which becomes
      // the root and makes the tree one level shorter.
      if (!c.leaf() && c.items.empty()) h_.root = c.right;
      return;
    }
    if (c.items.size() >= min) return;
    auto [poff, ci] = path.back();
    path.pop_back();
    Page& par = page(poff);
    if (ci > 0) {
      uint32_t loff = par.child(ci - 1);
      Page& l = page(loff);
      if (l.items.size() > min) {
        Item& sep = par.items[ci - 1];
        // Items move through the parent: the separator comes down to the front of this page, with
        // the left sibling's rightmost child, and the sibling's last item takes its place. This
        // keeps the key order across all three pages.
        c.items.insert(c.items.begin(), Item{l.right, sep.recno, sep.key});
        Item& last = l.items.back();
        l.right = last.left;
        sep.key = last.key;
        sep.recno = last.recno;
        // Removed last, because `last` refers into this vector.
        l.items.pop_back();
        mark(loff);
        mark(node);
        mark(poff);
        return;
      }
    }
    if (ci < par.items.size()) {
      uint32_t roff = par.child(ci + 1);
      Page& r = page(roff);
      if (r.items.size() > min) {
        Item& sep = par.items[ci];
        c.items.push_back(Item{c.right, sep.recno, sep.key});
        c.right = r.items.front().left;
        sep.key = r.items.front().key;
        sep.recno = r.items.front().recno;
        r.items.erase(r.items.begin());
        mark(roff);
        mark(node);
        mark(poff);
        return;
      }
    }
    // Merge with a sibling and the separator between them.
    size_t s = ci > 0 ? ci - 1 : ci;
    if (s >= par.items.size()) return;  // a branch page without items: nothing to merge with
    uint32_t aoff = par.child(s), boff = par.child(s + 1);
    Page& a = page(aoff);
    Page& b = page(boff);
    // The result fits a page: with max_items 50 it is at most 24 items, the separator and 25 from
    // the sibling. The separator takes over the rightmost child of the left page.
    a.items.push_back(Item{a.right, par.items[s].recno, par.items[s].key});
    a.items.insert(a.items.end(), b.items.begin(), b.items.end());
    a.right = b.right;
    b.items.clear();
    b.right = 0;
    // The separator that pointed to the left page is about to go, so the link that led to the
    // right page is turned to the merged one. The emptied page is not marked and so not written.
    if (s + 1 < par.items.size())
      par.items[s + 1].left = aoff;
    else
      par.right = aoff;
    par.items.erase(par.items.begin() + long(s));
    mark(aoff);
    mark(poff);
    node = poff;
  }
}

// Visits child, item, child in key order. `lo` and `hi` are the items around this page in its
// ancestors, null at the outer edges, and every key must lie between them, ends included.
void Tree::walk_page(uint32_t offset, int depth, const Entry* lo, const Entry* hi,
                     std::vector<Entry>* out, std::unordered_set<uint32_t>* seen, int* leaf_depth) {
  if (depth >= kMaxDepth) throw Corrupt{"index pages form a loop"};
  if (!seen->insert(offset).second)
    throw Corrupt{"page at " + std::to_string(offset) + " is reached twice"};
  Page p = page(offset);  // a copy: deeper reads may grow the cache
  if (p.leaf()) {
    // The first leaf reached sets the depth that all others must have.
    if (*leaf_depth < 0) *leaf_depth = depth;
    if (*leaf_depth != depth)
      throw Corrupt{"leaf page at " + std::to_string(offset) + " out of level"};
  }
  Entry prev;
  for (size_t i = 0; i <= p.items.size(); ++i) {
    // Copied from `out`, whose last entry is the previous item of this page at this point; the
    // vector may move its elements as the child adds more.
    if (i > 0) prev = out->back();
    const Entry* clo = i == 0 ? lo : &prev;
    Entry here;
    const Entry* chi = hi;
    if (i < p.items.size()) {
      here = Entry{p.items[i].key, p.items[i].recno};
      chi = &here;
    }
    if (!p.leaf()) walk_page(p.child(i), depth + 1, clo, chi, out, seen, leaf_depth);
    if (i == p.items.size()) break;
    if ((lo && here.key < lo->key) || (hi && here.key > hi->key) ||
        (!out->empty() && here.key < out->back().key))
      throw Corrupt{"keys out of order at page " + std::to_string(offset)};
    out->push_back(here);
  }
}

// `out` should come in empty, since the first entry is checked against whatever is last in it.
// After a throw it holds the entries gathered so far.
void Tree::walk(std::vector<Entry>* out) {
  std::unordered_set<uint32_t> seen;
  int leaf_depth = -1;
  walk_page(h_.root, 0, nullptr, nullptr, out, &seen, &leaf_depth);
}

std::string build_keys(const Header& proto, const Keys& keys) {
  const size_t width = proto.key_size;
  const size_t count = keys.recnos.size();
  const char* kb = keys.bytes.data();
  // Sorted as small fixed records: the first sixteen key bytes as two numbers decide most
  // comparisons without touching the keys.
  struct Ref {
    uint64_t hi, lo;
    uint32_t at;
  };
  std::vector<Ref> refs(count);
  const size_t head = std::min<size_t>(16, width);
  for (size_t i = 0; i < count; ++i) {
    const char* k = kb + i * width;
    uint64_t w[2] = {0, 0};
    for (size_t j = 0; j < 16; ++j)
      w[j / 8] = w[j / 8] << 8 | (j < head ? static_cast<unsigned char>(k[j]) : 0u);
    refs[i] = Ref{w[0], w[1], uint32_t(i)};
  }
  const size_t rest = width - head;
  std::sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (rest) {
      int c = std::memcmp(kb + size_t(a.at) * width + 16, kb + size_t(b.at) * width + 16, rest);
      if (c != 0) return c < 0;
    }
    return keys.recnos[a.at] < keys.recnos[b.at];
  });

  Header h = proto;
  const uint32_t slots = uint32_t(h.max_items) + 1;
  const uint32_t base = 2 + 2 * slots;
  const size_t m = h.max_items;
  // The pages the loop below makes, known beforehand: the file grows in place.
  size_t total = 1;
  for (size_t n = count;;) {
    const size_t k = (n + 1 + m) / (m + 1);
    if (k <= 1) break;
    total += k;
    n = k - 1;
  }
  std::string file;
  file.reserve((total + 1) * kPage);
  file.resize(kPage, '\0');  // the header, written last
  size_t pages = 0;
  // One page of items items[from, from + n) (positions in refs), children beside them.
  auto put_page = [&](const uint32_t* items, const uint32_t* children, size_t n) {
    file.resize(file.size() + kPage, '\0');
    ++pages;
    auto* buf = reinterpret_cast<unsigned char*>(file.data()) + pages * kPage;
    put_u16(buf, uint16_t(n));
    for (uint32_t i = 0; i < slots; ++i) {
      uint32_t off = base + i * h.item_size;
      put_u16(buf + 2 + 2 * i, uint16_t(off));
      if (i < n) {
        const uint32_t at = refs[items[i]].at;
        put_u32(buf + off, children[i]);
        put_u32(buf + off + 4, keys.recnos[at]);
        std::memcpy(buf + off + 8, kb + size_t(at) * width, width);
      } else if (i == n) {
        put_u32(buf + off, children[n]);
      }
    }
    return uint32_t(pages * kPage);
  };
  std::vector<uint32_t> items(count);
  for (size_t i = 0; i < count; ++i) items[i] = uint32_t(i);
  std::vector<uint32_t> children(count + 1, 0);
  std::vector<uint32_t> up, up_children;
  for (;;) {
    size_t n = items.size();
    size_t k = (n + 1 + m) / (m + 1);
    if (k <= 1) {
      put_page(items.data(), children.data(), n);
      break;
    }
    size_t per = n - (k - 1), each = per / k, extra = per % k;
    up.clear();
    up_children.clear();
    size_t idx = 0, cidx = 0;
    for (size_t j = 0; j < k; ++j) {
      size_t cnt = each + (j < extra ? 1 : 0);
      up_children.push_back(put_page(items.data() + idx, children.data() + cidx, cnt));
      idx += cnt;
      cidx += cnt + 1;
      if (j + 1 < k) up.push_back(items[idx++]);
    }
    items.swap(up);
    children.swap(up_children);
  }
  h.root = uint32_t(pages * kPage);
  h.next_free = 0;
  write_header(h, reinterpret_cast<unsigned char*>(file.data()));
  return file;
}

std::string build(const Header& proto, std::vector<Entry> entries) {
  Keys keys;
  keys.bytes.reserve(entries.size() * proto.key_size);
  keys.recnos.reserve(entries.size());
  for (const Entry& e : entries) {
    std::string k = e.key;
    // Pads a short key with blanks and cuts a long one, as write_page() does; build_keys() finds
    // keys by their fixed width.
    k.resize(proto.key_size, ' ');
    keys.bytes += k;
    keys.recnos.push_back(e.recno);
  }
  return build_keys(proto, keys);
}

}  // namespace tavimo::ntx
