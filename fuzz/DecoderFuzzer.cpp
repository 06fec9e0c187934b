// One decoder over the fuzzer's bytes; the build names it in
// QUORVANE_FUZZ_DECODER.
#include "FuzzHarness.h"

namespace quorvane {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDecoder(QUORVANE_FUZZ_DECODER, data, size);
  return 0;
}

}  // namespace quorvane
