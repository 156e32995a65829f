// What every user of GMime here needs: the library set up once, and GLib's objects and strings
// owned as C++ values.
#pragma once

#include <gmime/gmime.h>

#include <mutex>
#include <string>

namespace tavimo {

inline void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <typename T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) : p_(p) {}
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }

 private:
  T* p_;
};

// Owns a string GLib allocated.
inline std::string take(char* s) {
  if (s == nullptr) return "";
  std::string out(s);
  g_free(s);
  return out;
}

}  // namespace tavimo
