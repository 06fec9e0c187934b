#include "Formats.h"

#include <cstring>

#include "ReadPCX.h"
#include "ReadTGA.h"

namespace quorvane::detail {

namespace {

const Format kFormats[] = {
    {"BMP", "bmp", BMPDecoder, false, ReadBMP, DecodeBMP, ReadBMPFromMemory, nullptr, nullptr},
    {"PCX", "pcx", PCXDecoder, true, ReadPCX, DecodePCX, ReadPCXFromMemory, DecodePCXPlain,
     ReadPCXPlainFromMemory},
    {"TGA", "tga", TGADecoder, true, ReadTGA, DecodeTGA, ReadTGAFromMemory, DecodeTGAPlain,
     ReadTGAPlainFromMemory},
};

// Whether the three characters at `tail` are `lowerSuffix` in any ASCII
// case; other bytes, those of UTF-8 included, are compared as they are.
bool IsSuffix(const char* tail, const char* lowerSuffix) {
  for (int i = 0; i < 3; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const Format> Formats() { return kFormats; }

const Format* FormatOfName(const char* name) {
  if (!name) return nullptr;
  size_t length = strlen(name);
  if (length < 3) return nullptr;
  for (const Format& format : kFormats)
    if (IsSuffix(name + length - 3, format.suffix)) return &format;
  return nullptr;
}

const Format* FormatWithSuffix(std::string_view suffix) {
  for (const Format& format : kFormats)
    if (suffix == format.suffix) return &format;
  return nullptr;
}

}  // namespace quorvane::detail
