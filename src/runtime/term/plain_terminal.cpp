// The terminal of check mode when there is no terminal to show anything on.
#include <memory>

#include <time.h>

#include <cerrno>

#include "runtime/term/keys.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {

namespace {

class PlainTerminal : public Terminal {
 public:
  void draw(const Screen&) override {}
  int read_key(int timeout_ms) override {
    // Nobody can answer: a wait for ever would never end.
    if (timeout_ms < 0) return key::kInputEnded;
    timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return key::kNone;
  }
  void bell() override {}
  void suspend() override {}
  void resume() override {}
  bool has_color() const override { return false; }
};

}  // namespace

std::unique_ptr<Terminal> make_plain_terminal() {
  return std::make_unique<PlainTerminal>();
}

}  // namespace tavimo
