// The Clipper NTX index layout: 1024-byte pages, page 0 the header; a B-tree whose pages hold
// an item count, a table of item offsets, and items of (left page offset, record number, key).
// Item number `count` of a branch page carries only the rightmost child. Keys are compared by
// character code, equal keys by record number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavimo::ntx {

constexpr uint32_t kPage = 1024;
constexpr uint16_t kSignature = 6;
constexpr size_t kExprSize = 256;
// Deeper than any real tree: a deeper descent means a loop.
constexpr int kMaxDepth = 48;

struct Header {
  uint16_t signature = kSignature;
  uint16_t version = 0;  // bumped by every change: the change counter other copies watch
  uint32_t root = 0;
  uint32_t next_free = 0;
  uint16_t item_size = 0;
  uint16_t key_size = 0;
  uint16_t decimals = 0;
  uint16_t max_items = 0;
  uint16_t half_page = 0;
  std::string key_expr;
  uint8_t unique = 0;
};

// The header for a key of this width (max_items and half_page computed as other tools do).
// false when the key does not fit a page.
bool make_header(const std::string& key_expr, int key_size, Header* h);
// Checks and parses the 1024 header bytes; false with a reason.
bool parse_header(const unsigned char* page, Header* h, std::string* why);
void write_header(const Header& h, unsigned char* page);

struct Item {
  uint32_t left = 0;
  uint32_t recno = 0;
  std::string key;
};

struct Page {
  std::vector<Item> items;
  uint32_t right = 0;  // rightmost child; 0 in a leaf
  bool leaf() const { return right == 0; }
  uint32_t child(size_t i) const { return i < items.size() ? items[i].left : right; }
};

bool parse_page(const unsigned char* buf, const Header& h, Page* p, std::string* why);
void write_page(const Page& p, const Header& h, unsigned char* buf);

struct Entry {
  std::string key;  // exactly key_size bytes
  uint32_t recno = 0;
};
int compare(const std::string& ak, uint32_t ar, const std::string& bk, uint32_t br);

// Damage found while reading: never read past it.
struct Corrupt {
  std::string why;
};
// A write that did not complete (full disk...).
struct WriteFailed {};

// Where the pages live.
class PageIo {
 public:
  virtual ~PageIo() = default;
  // The 1024 bytes at `offset`; false when the file does not hold all of them.
  virtual bool read(uint32_t offset, unsigned char* buf) = 0;
  virtual bool write(uint32_t offset, const unsigned char* buf) = 0;
  virtual uint64_t size() = 0;
};

class Tree {
 public:
  explicit Tree(PageIo& io) : io_(io) {}

  // Reads and checks the header; drops every cached page when the index changed since the last
  // call (another copy wrote it). Throws Corrupt.
  void load_header();
  const Header& header() const { return h_; }
  void drop_cache() { cache_.clear(); }

  std::optional<Entry> first();
  std::optional<Entry> last();
  // The first entry at or after (key, recno), or strictly after it.
  std::optional<Entry> seek_ge(const std::string& key, uint32_t recno, bool strict = false);
  // The last entry before (key, recno).
  std::optional<Entry> seek_lt(const std::string& key, uint32_t recno);
  // Up to `n` entries strictly after (key, recno), in order, appended to `out` as they are
  // found, so that those before damage are kept when it throws Corrupt; `*end` set when
  // the index has none after them. One descent, then page by page: what seek_ge one entry at
  // a time gives.
  void run_after(const std::string& key, uint32_t recno, size_t n, std::vector<Entry>* out,
                 bool* end);

  // Changes: pages are written leaf first, the header (with the change counter) last.
  void insert(const Entry& e);
  bool remove(const Entry& e);

  // Every entry in order, checking the structure (key order, leaves all at one depth, pages
  // reached once).
  // Throws Corrupt.
  void walk(std::vector<Entry>* out);

 private:
  Page& page(uint32_t offset);
  // Before a search: drops the cached pages once there are many and none waits to be
  // written, so a scan through a large index holds a bounded number of them.
  void trim_cache();
  uint32_t allocate();
  void mark(uint32_t offset);
  void flush();
  void fix_underflow(std::vector<std::pair<uint32_t, size_t>>& path, uint32_t node);
  void walk_page(uint32_t offset, int depth, const Entry* lo, const Entry* hi,
                 std::vector<Entry>* out, std::unordered_set<uint32_t>* seen, int* leaf_depth);

  PageIo& io_;
  Header h_;
  bool have_header_ = false;
  uint64_t size_ = 0;
  std::unordered_map<uint32_t, Page> cache_;
  std::vector<uint32_t> dirty_;
  uint32_t next_alloc_ = 0;
};

// Keys of one width back to back, the record number of each beside it.
struct Keys {
  std::string bytes;  // recnos.size() keys of key_size bytes
  std::vector<uint32_t> recnos;
};

// The whole index file for these keys (sorted here), built bottom-up with full pages.
std::string build_keys(const Header& proto, const Keys& keys);
std::string build(const Header& proto, std::vector<Entry> entries);

}  // namespace tavimo::ntx
