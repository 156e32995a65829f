// libFuzzer entry; FUZZ_TARGET names the target of targets.hh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavimo::fuzz::FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
