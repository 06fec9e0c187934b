#ifndef QUORVANE_IMAGE_FORMATS_H
#define QUORVANE_IMAGE_FORMATS_H

// The formats the readers take, one row each, every row in its reader's
// file: the one place the rest of the library, the tools, tests and fuzz
// targets learn the formats from. A new format is a new reader file with
// its row, and the row's name in Formats(). The rows of PNG and JPEG,
// read through the libraries made for them, have no classic readers:
// their read, decode and fromMemory are null, and the classic API goes by
// ClassicFormats(). A row names only the fields its format fills.

#include <quorvane/ImageReader.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "Decoding.h"

namespace quorvane::detail {

struct Format {
  const char* name;    // "BMP": the format as people write it
  const char* suffix;  // "bmp": the usual end of the names it takes, in lower case
  // The other ends of names it takes, in lower case ("jpeg" beside "jpg");
  // null past the last.
  std::array<const char*, 3> otherSuffixes = {};
  CoreDecoder core;  // the reader's one decode, which both APIs run
  // Content: whether `bytes` bytes at `head` start as a file of the format.
  bool (*startsAs)(const unsigned char* head, size_t bytes);
  // Whether startsAs looks at a signature, which content trusts before any
  // footer, rather than at fields other bytes may hold by chance.
  bool signature;
  // Whether a file's last kFooterBytes at `tail` end as one of the format's,
  // which content trusts over fields alone; null for a format without a footer.
  bool (*endsAs)(const unsigned char* tail) = nullptr;
  // The bytes of the picture as stored that a header claims, read as this
  // format's (kClaimHeadBytes, zero past the input): how far a stream that
  // cannot seek is held while content looks for a footer. Null where no
  // footer or end of the format matters to content.
  uint64_t (*storedBytesClaimed)(const unsigned char* head) = nullptr;
  bool hasPlainTwin = false;  // whether the decode has plain paths apart from its fast ones
  // Null, with decode and fromMemory, for a format the classic API does not take.
  ImageReader read = nullptr;
  ImageDecoder decode = nullptr;
  MemoryImageReader fromMemory = nullptr;
  // `decode` and `fromMemory` without their fast paths, for the tests and
  // fuzz targets that hold the two to each other; null without
  // `hasPlainTwin`.
  ImageDecoder plainDecode = nullptr;
  MemoryImageReader plainFromMemory = nullptr;
};

// The bytes of a footer endsAs looks at, and of a head storedBytesClaimed reads.
const size_t kFooterBytes = 26;
const size_t kClaimHeadBytes = 128;

// The rows, each defined in its reader's file.
extern const Format kBmpFormat;
extern const Format kPcxFormat;
extern const Format kTgaFormat;
#ifdef QUORVANE_WITH_PNG
extern const Format kPngFormat;
#endif
#ifdef QUORVANE_WITH_JPEG
extern const Format kJpegFormat;
#endif

// Each reader's one decode, which its row names.
bool DecodeBmpCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);
bool DecodePcxCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);
bool DecodeTgaCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);
bool DecodePngCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);
bool DecodeJpegCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);

// The PCX reader's classic entry points with the plain decoder, packets
// read and planes interleaved a byte at a time, as on hosts without SSE2;
// the TGA reader's without the buffered fast path, every run-length packet
// through the general one, as 15/16-bit pixels go and every pixel does on
// big-endian hosts. For the tests, which hold the fast paths to them.
inline constexpr ImageDecoder DecodePCXPlain = DecodeFileClassic<DecodePcxCore, true>;
inline constexpr MemoryImageReader ReadPCXPlainFromMemory =
    DecodeMemoryClassic<DecodePcxCore, true>;
inline constexpr ImageDecoder DecodeTGAPlain = DecodeFileClassic<DecodeTgaCore, true>;
inline constexpr MemoryImageReader ReadTGAPlainFromMemory =
    DecodeMemoryClassic<DecodeTgaCore, true>;

// Every row, in the order of QUORVANE_FORMATS in image/CMakeLists.txt,
// the build's list, which image_tests holds to this one.
std::span<const Format> Formats();

// The rows the classic API takes, those with classic readers: the first
// of Formats().
inline std::span<const Format> ClassicFormats() { return Formats().first(3); }

// Every suffix of the rows of `formats`, in their order, each row's usual
// one first, for the public lists of them.
std::vector<const char*> SuffixesOf(std::span<const Format> formats);

// Whether `suffix` is one of the row's.
inline bool HasSuffix(const Format& format, std::string_view suffix) {
  if (suffix == format.suffix) return true;
  for (const char* other : format.otherSuffixes)
    if (other && suffix == other) return true;
  return false;
}

// Whether `name` ends in `suffix`, ASCII letters compared without regard
// to case; other bytes, those of UTF-8 included, are compared as they are.
inline bool EndsInSuffix(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view end = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The row one of whose suffixes `name` ends in, no dot needed ("photobmp"
// is a BMP name); null for any other name and for a null name.
inline const Format* FormatOfName(const char* name) {
  if (!name) return nullptr;
  for (const Format& format : Formats()) {
    if (EndsInSuffix(name, format.suffix)) return &format;
    for (const char* other : format.otherSuffixes)
      if (other && EndsInSuffix(name, other)) return &format;
  }
  return nullptr;
}

// The row one of whose suffixes is `suffix` exactly ("tga", not "TGA" or
// "x.tga"), or null: for command lines and folders that name a format.
inline const Format* FormatWithSuffix(std::string_view suffix) {
  for (const Format& format : Formats())
    if (HasSuffix(format, suffix)) return &format;
  return nullptr;
}

// The row whose name is `name` exactly ("TGA"), or null, a null name included.
inline const Format* FormatNamed(const char* name) {
  for (const Format& format : Formats())
    if (name && strcmp(format.name, name) == 0) return &format;
  return nullptr;
}

// `items` for messages: "BMP, PCX or TGA".
inline std::string ListOf(const std::vector<const char*>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += i + 1 == items.size() ? " or " : ", ";
    list += items[i];
  }
  return list;
}

// Every row's name, "BMP, PCX or TGA", for messages.
inline std::string FormatNameList() {
  std::vector<const char*> names;
  for (const Format& format : Formats()) names.push_back(format.name);
  return ListOf(names);
}

// Every row's every suffix, "bmp, pcx, tga, jpg or jpeg", for messages.
inline std::string SuffixList() { return ListOf(SuffixesOf(Formats())); }

}  // namespace quorvane::detail

#endif
