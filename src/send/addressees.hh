// The users a send is addressed to, taken from the table before the first copy is written, so
// that those it did not serve can still be named when the file server no longer answers (the
// table cannot be read then either).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

class Addressees {
 public:
  // A user addressed, record `recno`, in the order the copies go out.
  void add(uint32_t recno, const std::string& name);
  // Gives back the room kept for more users, and makes room for what becomes of each, once
  // all are added.
  void shrink();
  // What became of that user's copy.
  void served(uint32_t recno) { mark(recno, kServed); }
  void missed(uint32_t recno) { mark(recno, kMissed); }
  // The names of the users not served, in order: those whose copy was given up, and, when the
  // send was `cut_short`, those never reached as well.
  std::vector<std::string> not_served(bool cut_short) const;

 private:
  enum : uint8_t { kUnreached, kServed, kMissed };
  void mark(uint32_t recno, uint8_t what);
  // Compact, as a send to everybody may address a hundred thousand users.
  std::vector<uint32_t> recnos_, ends_;  // ends_[i]: where name i ends in names_
  std::string names_;
  std::vector<uint8_t> state_;  // by record number
};

}  // namespace tavimo
