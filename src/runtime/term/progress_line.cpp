#include "runtime/term/progress_line.hh"

#include <algorithm>

namespace tavimo {
namespace {

// The clock is looked at every few steps, and the line redrawn at most ten times a second:
// a terminal that draws a line per record would slow the work down.
constexpr uint64_t kLookEvery = 64;
constexpr int64_t kRedrawNs = 100'000'000;

}  // namespace

ProgressLine::ProgressLine(Env& env, int fd) : env_(env), fd_(fd), on_(env.is_terminal(fd)) {}

void ProgressLine::begin(const std::string& what, uint64_t total) {
  if (!on_) return;
  what_ = what;
  total_ = total;
  // Read at each stage, for a terminal resized meanwhile: a wrapped line could not be
  // overwritten in place.
  const int columns = env_.terminal_columns(fd_);
  width_ = columns > 0 ? static_cast<size_t>(columns) : 0;
  done_ = 0;
  next_look_ = kLookEvery;
  draw();  // a new stage shows at once
}

void ProgressLine::at(uint64_t done) {
  done_ = done;
  if (!on_ || what_.empty() || done < next_look_) return;
  next_look_ = done + kLookEvery;
  if (shown_ == 0 || env_.epoch_ns() - drawn_ns_ >= kRedrawNs) draw();
}

void ProgressLine::draw() {
  std::string text = "tavimo-admin: " + what_;
  if (total_ > 0) {
    text += ": " + std::to_string(done_) + " of " + std::to_string(total_) + " (" +
            std::to_string(done_ * 100 / total_) + "%)";
  } else if (done_ > 0) {
    text += ": " + std::to_string(done_);
  }
  if (width_ > 0 && text.size() >= width_) text.resize(width_ - 1);
  std::string line = "\r" + text;
  if (text.size() < shown_) line += std::string(shown_ - text.size(), ' ');
  env_.write(fd_, line.data(), line.size());
  shown_ = std::max(shown_, text.size());
  drawn_ns_ = env_.epoch_ns();
}

void ProgressLine::clear() {
  if (shown_ == 0) return;
  std::string blank = "\r" + std::string(shown_, ' ') + "\r";
  env_.write(fd_, blank.data(), blank.size());
  shown_ = 0;
}

void ProgressLine::end() {
  clear();
  what_.clear();
  total_ = 0;
}

}  // namespace tavimo
