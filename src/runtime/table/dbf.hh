// The dBase III table layout: a 32-byte header, 32-byte field descriptors, 0x0D, then
// fixed-length records (deletion mark ' ' or '*' in front of the fields), 0x1A at the end.
// Pure byte work: no OS calls, so it can be checked on any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/table/table.hh"

namespace tavimo::dbf {

constexpr size_t kHeaderSize = 32;
constexpr size_t kFieldSize = 32;
constexpr uint8_t kVersion = 3;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEof = 0x1A;
// Offset of the 32-bit record count in the header.
constexpr uint64_t kCountOffset = 4;
// The header byte that marks an unfinished transaction: records past the count are not yet
// published, and the index may name them.
constexpr uint64_t kTransactionOffset = 14;
// The language byte: which code page the text is in.
constexpr uint64_t kLanguageOffset = 29;
constexpr uint8_t kCodePage437 = 0x01;

struct Header {
  uint8_t version = kVersion;
  int year = 0, month = 0, day = 0;  // last update
  uint32_t reccount = 0;
  uint32_t header_len = 0;
  uint32_t record_len = 0;
  std::vector<FieldDesc> fields;
  std::vector<uint32_t> offsets;  // of each field inside a record (the mark is at 0)

  uint64_t record_pos(uint32_t recno) const {
    return header_len + uint64_t(recno - 1) * record_len;
  }
  int field_index(const std::string& name) const;  // -1 when missing; any case
};

enum class Verdict { kOk, kNotTable, kDamaged };

// Reads the 32 fixed bytes: enough to learn how long the whole header is.
// kNotTable when `head` is shorter than 32 bytes or the version byte is no table's.
Verdict parse_fixed(const std::string& head, Header* h, std::string* why);
// Parses the whole header (`bytes` holds at least h->header_len bytes, as far as the file
// has them) and checks it against the file size: descriptors, record length, record count.
Verdict parse_header(const std::string& bytes, uint64_t file_size, Header* h, std::string* why);
// Checks that the record count fits the file.
bool count_fits(const Header& h, uint64_t file_size);

// A fresh header for these fields (character, numeric, date, logical...), with the date.
std::string make_header(const std::vector<FieldDesc>& fields, int year, int month, int day,
                        uint32_t reccount);
// The 8 bytes at offset 1: date (3 bytes) and count (4 bytes), for an update in place.
std::string date_and_count(int year, int month, int day, uint32_t reccount);

// A blank record: mark ' ' and every field blank.
std::string blank_record(const Header& h);

// A key expression: fields joined by "+", each optionally inside UPPER() or after an alias.
struct KeyPart {
  int field = 0;
  bool upper = false;
};
bool parse_key(const std::string& expr, const Header& h, std::vector<KeyPart>* parts, int* width);
// The key of a record (`rec` holds record_len bytes).
std::string key_of(const Header& h, const std::vector<KeyPart>& parts, const char* rec);
// The same key added to the end of `out`.
void append_key(const Header& h, const std::vector<KeyPart>& parts, const char* rec,
                std::string* out);

uint32_t get_u32(const unsigned char* p);
uint16_t get_u16(const unsigned char* p);
void put_u32(unsigned char* p, uint32_t v);
void put_u16(unsigned char* p, uint16_t v);

}  // namespace tavimo::dbf
