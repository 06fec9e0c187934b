/*
 * Looks a file name up in the table of formats and hands back that format's path or memory reader,
 * or null when none matches.
 */
#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>

#include <vector>

#include "Formats.h"

namespace quorvane {

ImageReader ChooseImageReader(const char* fileName) {
  const detail::Format* format = detail::FormatOfName(fileName);
  return format ? format->read : nullptr;
}

const char* const* ImageFormatSuffixes(size_t* count) {
  // Built once, on the first call, so the returned array stays valid for later callers.
  static const std::vector<const char*> suffixes = detail::SuffixesOf(detail::ClassicFormats());
  *count = suffixes.size();
  return suffixes.data();
}

MemoryImageReader ChooseMemoryImageReader(const char* name) {
  const detail::Format* format = detail::FormatOfName(name);
  return format ? format->fromMemory : nullptr;
}

int ReadImageFromMemory(const unsigned char* data, size_t size, const char* name,
                        unsigned char** pixels, int* width, int* height, int* components) {
  MemoryImageReader read = ChooseMemoryImageReader(name);
  // An unmatched name, null included, returns 0 and leaves the outputs untouched.
  return read ? read(data, size, name, pixels, width, height, components) : 0;
}

}  // namespace quorvane
