// A format read through its library (PNG, JPEG; the build names it by its
// suffix in QUORVANE_FUZZ_FORMAT) under options the first byte picks:
// components, rows, alpha form, 16-bit samples, orientation, conversion to
// sRGB and a limit. Every result must keep the options API's contract, and
// the header alone must tell the size the full decode hands out.
#include <quorvane/ImageDecode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FuzzHarness.h"

namespace quorvane {
namespace {

ImageOptions OptionsOf(uint8_t first) {
  ImageOptions options;
  options.reader = ReaderChoice::kNamed;
  options.format = QUORVANE_FUZZ_FORMAT;
  options.maxBytes = kPictureLimit;
  options.rows = first & 1 ? RowOrder::kTopFirst : RowOrder::kBottomFirst;
  options.applyOrientation = !(first & 2);
#ifdef QUORVANE_WITH_LCMS
  options.convertToSrgb = first & 4;
#endif
  if (first & 8) {
    options.sampleBits = 16;
  } else {
    options.components = first >> 4 & 7;
    if (options.components > 4) options.components = 0;
    options.alpha = first & 0x80 ? AlphaForm::kPremultiplied : AlphaForm::kStraight;
  }
  return options;
}

void CheckResult(const ImageResult& result, bool headerOnly) {
  Expect((result.status == ImageStatus::kLoaded) == (result.message[0] == '\0'),
         "a message on kLoaded, or none on another status");
  if (result.status != ImageStatus::kLoaded)
    Expect(strncmp(result.message, "fuzz: ", 6) == 0,
           "a message that does not start with the name");
  Expect(result.Loaded() == (result.pixels != nullptr) || (headerOnly && !result.pixels),
         "pixels without success or none with it");
  if (!result.Loaded()) return;
  uint64_t sampleBytes = static_cast<uint64_t>(result.sampleBits / 8);
  Expect(result.bytes ==
             static_cast<uint64_t>(result.width) * result.height * result.components * sampleBytes,
         "bytes that are not width x height x components x sample bytes");
  Expect(result.bytes <= kPictureLimit, "a picture over the limit asked");
  if (!headerOnly) {
    Expect((result.status == ImageStatus::kCutShort) ==
               (result.missingBytes > 0 && result.missingBytes <= result.bytes),
           "missing bytes that do not go with the status");
    if (result.bytes)
      static_cast<void>(*static_cast<volatile unsigned char*>(result.pixels + result.bytes - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ImageOptions options = OptionsOf(data[0]);
  ImageSource source = ImageSource::Memory(data + 1, size - 1, "fuzz");
  ImageResult header = ReadImageHeader(source, options);
  CheckResult(header, true);
  ImageResult full = ReadImage(source, options);
  CheckResult(full, false);
  if (full.Loaded()) {
    Expect(header.status == ImageStatus::kLoaded, "a header refused whose picture loads");
    Expect(header.width == full.width && header.height == full.height &&
               header.components == full.components && header.bytes == full.bytes,
           "the header's size is not the full decode's");
  }
  free(full.pixels);
  return 0;
}

}  // namespace quorvane
