// One format's memory reader over the fuzzer's bytes; the build names the
// format by its suffix in QUORVANE_FUZZ_FORMAT.
#include "FuzzHarness.h"

namespace quorvane {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const detail::Format& format = TargetFormat(QUORVANE_FUZZ_FORMAT);
  FuzzDecoder(format.fromMemory, data, size);
  return 0;
}

}  // namespace quorvane
