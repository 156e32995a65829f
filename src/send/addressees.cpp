#include "send/addressees.hh"

#include <algorithm>

namespace tavimo {

void Addressees::add(uint32_t recno, const std::string& name) {
  recnos_.push_back(recno);
  names_ += name;
  ends_.push_back(static_cast<uint32_t>(names_.size()));
}

void Addressees::shrink() {
  recnos_.shrink_to_fit();
  ends_.shrink_to_fit();
  names_.shrink_to_fit();
  uint32_t last = 0;
  for (uint32_t r : recnos_) last = std::max(last, r);
  if (!recnos_.empty() && last >= state_.size()) state_.resize(size_t(last) + 1, kUnreached);
}

void Addressees::mark(uint32_t recno, uint8_t what) {
  if (recno >= state_.size()) state_.resize(recno + 1, kUnreached);
  state_[recno] = what;
}

std::vector<std::string> Addressees::not_served(bool cut_short) const {
  std::vector<std::string> out;
  uint32_t begin = 0;
  for (size_t i = 0; i < recnos_.size(); ++i) {
    const uint8_t what = recnos_[i] < state_.size() ? state_[recnos_[i]] : uint8_t{kUnreached};
    if (what == kMissed || (what == kUnreached && cut_short))
      out.push_back(names_.substr(begin, ends_[i] - begin));
    begin = ends_[i];
  }
  return out;
}

}  // namespace tavimo
