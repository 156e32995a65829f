/*
 * Reads and builds dBase table headers in memory, and extracts index keys from records.
 * parse_header() starts with parse_fixed(), then walks the field descriptors and fills both
 * `fields` and `offsets`. parse_key() resolves an expression against those fields, and key_of()
 * and append_key() use the result to cut the key out of a raw record. They index `offsets` without
 * a check, so the Header must come from parse_header(), with key parts made for that same Header.
 */
#include "runtime/table/dbf.hh"

#include <cctype>
#include <cstring>

namespace tavimo::dbf {

// Numbers are little-endian in the file; assembling them byte by byte works on any host and
// alignment. The bytes 2C 01 00 00 give 300.
uint32_t get_u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get_u16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}
void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_u16(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

static std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares with names that parse_header() has already put in upper case, so only the argument
// needs converting.
int Header::field_index(const std::string& name) const {
  std::string n = upper(name);
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == n) return int(i);
  return -1;
}

static bool known_version(uint8_t v) {
  // dBase III/IV (with or without memo) and the FoxPro variants: all share this layout.
  return (v & 0x07) == 3 || v == 0x30 || v == 0x31 || v == 0x32 || v == 0xF5;
}

Verdict parse_fixed(const std::string& head, Header* h, std::string* why) {
  if (head.size() < kHeaderSize) {
    *why = "file too short for a table header";
    return Verdict::kNotTable;
  }
  auto* p = reinterpret_cast<const unsigned char*>(head.data());
  if (!known_version(p[0])) {
    *why = "not a dBase table (version byte " + std::to_string(p[0]) + ")";
    return Verdict::kNotTable;
  }
  h->version = p[0];
  // The year is stored as one byte counted from 1900: 125 means 2025.
  h->year = 1900 + p[1];
  h->month = p[2];
  h->day = p[3];
  h->reccount = get_u32(p + 4);
  h->header_len = get_u16(p + 8);
  h->record_len = get_u16(p + 10);
  return Verdict::kOk;
}

// Computes in 64 bits, since count times length can exceed 32. A header of 65 bytes with 10
// records of 11 needs 175 bytes; extra bytes after the records are allowed.
bool count_fits(const Header& h, uint64_t file_size) {
  return uint64_t(h.header_len) + uint64_t(h.reccount) * h.record_len <= file_size;
}

// kNotTable can leave `h` partly filled. kDamaged is returned after every descriptor has been
// read, so the fields are usable and the record length or count is what disagrees.
Verdict parse_header(const std::string& bytes, uint64_t file_size, Header* h, std::string* why) {
  Verdict v = parse_fixed(bytes, h, why);
  if (v != Verdict::kOk) return v;
  // The least is 65 bytes: the fixed part, one descriptor and the terminator.
  if (h->header_len < kHeaderSize + kFieldSize + 1) {
    *why = "header length " + std::to_string(h->header_len) + " too small";
    return Verdict::kNotTable;
  }
  // Both limits matter: the loop below reads up to header_len from `bytes`, which may hold less
  // than the file.
  if (h->header_len > file_size || bytes.size() < h->header_len) {
    *why = "header length " + std::to_string(h->header_len) + " beyond the end of the file";
    return Verdict::kNotTable;
  }
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  h->fields.clear();
  h->offsets.clear();
  // Starts after the deletion mark. Fields of width 10 and 8 get offsets 1 and 11, and the final
  // 19 must equal the record length.
  uint32_t offset = 1;
  size_t pos = kHeaderSize;
  bool terminated = false;
  while (pos < h->header_len) {
    if (p[pos] == kTerminator) {
      terminated = true;
      break;
    }
    // Too few bytes remain for a descriptor, and the check after the loop then rejects the header.
    if (pos + kFieldSize > h->header_len) break;
    const unsigned char* d = p + pos;
    FieldDesc f;
    size_t n = 0;
    while (n < 11 && d[n] != 0) ++n;
    f.name = upper(std::string(reinterpret_cast<const char*>(d), n));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.type = char(std::toupper(d[11]));
    f.width = d[16];
    f.decimals = d[17];
    // Width bytes 44 and 1 mean 44 + 256 = 300 characters.
    if (f.type == 'C' && f.decimals != 0) {
      // Clipper's wide character fields keep the high byte of the width in the decimals.
      f.width += 256 * f.decimals;
      f.decimals = 0;
    }
    if (f.name.empty() || f.width == 0 || !std::isalpha(static_cast<unsigned char>(f.type))) {
      *why = "field descriptor " + std::to_string(h->fields.size() + 1) + " is not valid";
      return Verdict::kNotTable;
    }
    h->fields.push_back(f);
    h->offsets.push_back(offset);
    offset += uint32_t(f.width);
    pos += kFieldSize;
  }
  // A header filled exactly by its descriptors is accepted without a terminator.
  if (!terminated && pos != h->header_len) {
    *why = "field descriptors not terminated";
    return Verdict::kNotTable;
  }
  if (h->fields.empty()) {
    *why = "table has no fields";
    return Verdict::kNotTable;
  }
  if (offset != h->record_len) {
    *why = "record length " + std::to_string(h->record_len) + " does not match the fields (" +
           std::to_string(offset) + ")";
    return Verdict::kDamaged;
  }
  if (!count_fits(*h, file_size)) {
    *why = "record count " + std::to_string(h->reccount) + " needs more bytes than the file has";
    return Verdict::kDamaged;
  }
  return Verdict::kOk;
}

// Returns seven bytes that fit at header offsets 1 to 7. Years are held to 1900 through 2155, the
// range of the single year byte.
std::string date_and_count(int year, int month, int day, uint32_t reccount) {
  unsigned char b[7];
  int yy = year - 1900;
  if (yy < 0) yy = 0;
  if (yy > 255) yy = 255;
  b[0] = uint8_t(yy);
  b[1] = uint8_t(month);
  b[2] = uint8_t(day);
  put_u32(b + 3, reccount);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string make_header(const std::vector<FieldDesc>& fields, int year, int month, int day,
                        uint32_t reccount) {
  size_t header_len = kHeaderSize + kFieldSize * fields.size() + 1;
  // Zero-filled, so each header byte not set below is 0, the transaction byte included.
  std::string out(header_len, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kVersion;
  std::string dc = date_and_count(year, month, day, reccount);
  std::memcpy(p + 1, dc.data(), dc.size());
  // Counts the deletion mark, to agree with the offset arithmetic in parse_header().
  uint32_t reclen = 1;
  for (const FieldDesc& f : fields) reclen += uint32_t(f.width);
  put_u16(p + 8, uint16_t(header_len));
  put_u16(p + 10, uint16_t(reclen));
  p[kLanguageOffset] = kCodePage437;
  for (size_t i = 0; i < fields.size(); ++i) {
    unsigned char* d = p + kHeaderSize + kFieldSize * i;
    // At most 10 characters, which leaves a NUL in the 11-byte name slot.
    std::string n = upper(fields[i].name).substr(0, 10);
    std::memcpy(d, n.data(), n.size());
    d[11] = uint8_t(fields[i].type);
    // The reverse of the wide-field rule in parse_header(): 300 is stored as 44 and 1.
    if (fields[i].type == 'C') {
      d[16] = uint8_t(fields[i].width & 0xFF);
      d[17] = uint8_t(fields[i].width >> 8);
    } else {
      d[16] = uint8_t(fields[i].width);
      d[17] = uint8_t(fields[i].decimals);
    }
  }
  p[header_len - 1] = kTerminator;
  return out;
}

static std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Splits at each "+" and looks up every part. An empty or unknown part gives false, and `parts`
// may then hold the ones before it.
bool parse_key(const std::string& expr, const Header& h, std::vector<KeyPart>* parts, int* width) {
  parts->clear();
  *width = 0;
  size_t start = 0;
  for (;;) {
    size_t plus = expr.find('+', start);
    std::string part = upper(
        trim(expr.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
    KeyPart kp;
    if (part.size() > 7 && part.compare(0, 6, "UPPER(") == 0 && part.back() == ')') {
      kp.upper = true;
      // "UPPER(CUST->NAME)" has 17 characters; the 10 from position 6 are "CUST->NAME", and the
      // alias is cut off next.
      part = trim(part.substr(6, part.size() - 7));
    }
    size_t arrow = part.find("->");
    if (arrow != std::string::npos) part = trim(part.substr(arrow + 2));
    kp.field = h.field_index(part);
    if (kp.field < 0) return false;
    parts->push_back(kp);
    *width += h.fields[size_t(kp.field)].width;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return *width > 0;
}

// Fields keep their padding, so every key is exactly as long as the width from parse_key().
std::string key_of(const Header& h, const std::vector<KeyPart>& parts, const char* rec) {
  std::string k;
  for (const KeyPart& p : parts) {
    std::string v(rec + h.offsets[size_t(p.field)], size_t(h.fields[size_t(p.field)].width));
    k += p.upper ? upper(v) : v;
  }
  return k;
}

void append_key(const Header& h, const std::vector<KeyPart>& parts, const char* rec,
                std::string* out) {
  for (const KeyPart& p : parts) {
    const size_t at = out->size();
    out->append(rec + h.offsets[size_t(p.field)], size_t(h.fields[size_t(p.field)].width));
    if (!p.upper) continue;
    // Starts at `at`, so keys already in `out` are left alone.
    for (size_t i = at; i < out->size(); ++i) {
      char& c = (*out)[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

// The length is record_len, so the Header must already have it set.
std::string blank_record(const Header& h) {
  return std::string(h.record_len, ' ');
}

}  // namespace tavimo::dbf
