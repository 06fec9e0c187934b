#include "Formats.h"

namespace quorvane::detail {

std::span<const Format> Formats() {
  // Copied here at first use, not at start-up, when another file's rows
  // may not be made yet.
  static const Format formats[] = {
      kBmpFormat,  kPcxFormat, kTgaFormat,
#ifdef QUORVANE_WITH_PNG
      kPngFormat,
#endif
#ifdef QUORVANE_WITH_JPEG
      kJpegFormat,
#endif
  };
  return formats;
}

std::vector<const char*> SuffixesOf(std::span<const Format> formats) {
  std::vector<const char*> suffixes;
  for (const Format& format : formats) {
    suffixes.push_back(format.suffix);
    for (const char* other : format.otherSuffixes)
      if (other) suffixes.push_back(other);
  }
  return suffixes;
}

}  // namespace quorvane::detail
