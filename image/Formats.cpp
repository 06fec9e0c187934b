#include "Formats.h"

namespace quorvane::detail {

std::span<const Format> Formats() {
  // Copied here at first use, not at start-up, when another file's rows
  // may not be made yet.
  static const Format formats[] = {kBmpFormat, kPcxFormat, kTgaFormat};
  return formats;
}

}  // namespace quorvane::detail
