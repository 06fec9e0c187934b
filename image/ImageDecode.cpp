#include <quorvane/ImageDecode.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"
#include "LittleEndian.h"
#include "PixelWidening.h"

namespace quorvane {

namespace {

using detail::ByteReader;
using detail::DecodeOutcome;
using detail::DecodeRequest;
using detail::Fail;
using detail::Format;

const size_t kTgaFooterBytes = 26;
const char kTgaSignature[] = "TRUEVISION-XFILE.";  // and its NUL, at the footer's byte 8

bool IsPcxHeader(const unsigned char* h) { return h[0] == 10 && h[1] <= 5 && h[2] <= 1; }

bool IsTgaHeader(const unsigned char* h) {
  unsigned mapType = h[1], type = h[2], entryBits = h[7], bits = h[16], descriptor = h[17];
  bool mapped = type == 1 || type == 9;
  bool grey = type == 3 || type == 11;
  bool colour = type == 2 || type == 10;
  if (mapType > 1 || !(mapped || grey || colour)) return false;
  if (mapped && (mapType != 1 || (bits != 8 && bits != 16))) return false;
  if (mapType == 1 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
    return false;
  if (grey && bits != 8 && bits != 16) return false;
  if (colour && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  uint16_t width = detail::LoadLe16(h + 12), height = detail::LoadLe16(h + 14);
  // Interleaving (bits 6 and 7) went out of use before any writer of today.
  return width != 0 && height != 0 && (descriptor & 0xC0) == 0 && (descriptor & 0x0F) <= 8;
}

// The other kinds of picture people name .bmp, .pcx or .tga by mistake,
// for the message of a file no reader takes.
const char* ForeignFormatOf(const unsigned char* head, size_t bytes) {
  std::string_view start(reinterpret_cast<const char*>(head), bytes);
  if (start.starts_with("\x89PNG")) return "PNG";
  if (start.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (start.starts_with("GIF8")) return "GIF";
  if (start.starts_with("II*") || start.starts_with("MM\0*")) return "TIFF";
  if (start.starts_with("RIFF") && bytes >= 12 && start.substr(8, 4) == "WEBP") return "WebP";
  if (start.starts_with("qoif")) return "QOI";
  if (start.starts_with("DDS ")) return "DDS";
  return nullptr;
}

const Format* FormatNamed(const char* name) {
  for (const Format& format : detail::Formats())
    if (name && strcmp(format.name, name) == 0) return &format;
  return nullptr;
}

// The first bytes of the input, read but not taken.
std::string_view Peek(ByteReader* in) {
  if (in->pos == in->end) detail::RefillByteReader(in);
  return {reinterpret_cast<const char*>(in->buffer + in->pos), in->end - in->pos};
}

// The most of a stream that cannot seek, starting with `head`, that is
// held for a TGA footer: as far as a file of the picture its header claims
// can reach, as a PCX or as the TGA the footer may make any PCX; 0, no more
// than is read already, where it starts as neither and no reader takes it.
uint64_t ContentHoldLimit(std::string_view head, uint64_t maxBytes) {
  const size_t kPcxHeaderBytes = 128;
  unsigned char h[kPcxHeaderBytes] = {};
  memcpy(h, head.data(), std::min(head.size(), sizeof h));
  bool pcx = head.size() >= 3 && IsPcxHeader(h);
  if (!pcx && !(head.size() >= 18 && IsTgaHeader(h))) return 0;
  using detail::LoadLe16;
  uint64_t stored = uint64_t{LoadLe16(h + 12)} * LoadLe16(h + 14) * ((h[16] + 7u) / 8);
  int64_t pcxRows = int64_t{LoadLe16(h + 10)} - LoadLe16(h + 6) + 1;
  if (pcx && pcxRows > 0)
    stored = std::max(stored, uint64_t{LoadLe16(h + 66)} * h[65] * static_cast<uint64_t>(pcxRows));
  return detail::StreamBound(maxBytes, stored);
}

const Format* FormatOfContent(ByteReader* in, uint64_t maxBytes) {
  std::string_view head = Peek(in);
  const char* byHead = ImageFormatOfContent(reinterpret_cast<const unsigned char*>(head.data()),
                                            head.size(), nullptr);
  // A footer makes a TGA only of what the head alone makes a PCX or
  // nothing, and only then is the end read, as far as the head's claim.
  if (byHead && strcmp(byHead, "PCX") != 0) return FormatNamed(byHead);
  in->holdLimit = ContentHoldLimit(head, maxBytes);
  unsigned char tail[kTgaFooterBytes];
  bool found = false;
  // A stream that cannot seek is read whole for its end, the head with it.
  if (!detail::ReadTail(in, tail, sizeof tail, &found)) found = false;
  head = Peek(in);
  return FormatNamed(ImageFormatOfContent(reinterpret_cast<const unsigned char*>(head.data()),
                                          head.size(), found ? tail : nullptr));
}

// The reader the options choose for the input, or null with the reason
// recorded.
const Format* ChooseFormat(ByteReader* in, const char* name, const ImageOptions& options,
                           DecodeOutcome* outcome) {
  if (options.reader == ReaderChoice::kNamed) {
    std::string lower = options.format ? options.format : "";
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (const Format* format = detail::FormatWithSuffix(lower)) return format;
    Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "no reader is named \"%s\"",
         options.format ? options.format : "");
    return nullptr;
  }
  const Format* byName = detail::FormatOfName(name);
  if (options.reader == ReaderChoice::kByName ||
      (byName && options.reader != ReaderChoice::kByContent)) {
    if (!byName)
      Fail(outcome, ImageStatus::kNotThisFormat, nullptr,
           "the name does not end in bmp, pcx or tga");
    return byName;
  }
  const Format* format = FormatOfContent(in, options.maxBytes);
  if (!format) Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a BMP, PCX or TGA file");
  return format;
}

// The first bytes of the input, kept for the message once a reader has
// taken them.
struct Head {
  unsigned char bytes[32];
  size_t size;
};

// Adds what the first bytes look like to the reason a file is not of the
// format asked. A reader without a signature of its own finds a file of
// another kind damaged or of a variant it refuses, where no file of its
// kind starts so: it is not one.
void NameWhatItIs(const Head& head, const Format* chosen, DecodeOutcome* outcome) {
  const char* what = ForeignFormatOf(head.bytes, head.size);
  ImageStatus status = outcome->result.status;
  if (what && chosen &&
      (status == ImageStatus::kDamaged || status == ImageStatus::kUnsupportedVariant)) {
    outcome->result = ImageResult{};
    outcome->shortHeader = nullptr;
    snprintf(outcome->reason, sizeof outcome->reason, "not a %s file", chosen->name);
  }
  if (outcome->result.status != ImageStatus::kNotThisFormat) return;
  if (!what && chosen) {
    const Format* content = FormatNamed(ImageFormatOfContent(head.bytes, head.size, nullptr));
    // Never the chosen one's: a reader refuses no file of its own kind so.
    what = content ? content->name : nullptr;
  }
  if (!what) return;
  size_t used = strlen(outcome->reason);
  snprintf(outcome->reason + used, sizeof outcome->reason - used, " (it starts as a %s file does)",
           what);
}

// One pixel's red, green, blue and alpha from `components` stored bytes,
// alpha 255 unless `storedAlpha`: a PCX of 2 or more than 4 planes stores
// none.
struct Rgba {
  unsigned r, g, b, a;
};

Rgba LoadPixel(const unsigned char* p, int components, bool storedAlpha) {
  unsigned char rgba[4];
  detail::WidenPixel(p, components, storedAlpha, rgba);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// BT.601 luma with Pillow's rounding, so that grey matches what Pillow's
// convert("L") makes of the same colours.
unsigned char Luma(const Rgba& c) {
  return static_cast<unsigned char>((c.r * 19595 + c.g * 38470 + c.b * 7471 + 0x8000) >> 16);
}

void StorePixel(const Rgba& c, unsigned char* p, int components) {
  switch (components) {
    case 1:
      p[0] = Luma(c);
      return;
    case 2:
      p[0] = Luma(c);
      p[1] = static_cast<unsigned char>(c.a);
      return;
    default:
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
      if (components == 4) p[3] = static_cast<unsigned char>(c.a);
      return;
  }
}

Rgba Premultiplied(Rgba c) {
  return {(c.r * c.a + 127) / 255, (c.g * c.a + 127) / 255, (c.b * c.a + 127) / 255, c.a};
}

Rgba Straight(Rgba c) {
  if (c.a == 0) return {0, 0, 0, 0};
  auto undo = [&c](unsigned v) { return v >= c.a ? 255u : (v * 255 + c.a / 2) / c.a; };
  return {undo(c.r), undo(c.g), undo(c.b), c.a};
}

enum class AlphaChange { kNone, kMultiply, kDivide };

// Converts `count` pixels from `from` to `to` components, changing the
// alpha form on the way. `out` may be `in`: the pixels go from the first
// when `to` <= `from` and from the last when more, so that none is
// overwritten before it is read.
void ConvertPixels(const unsigned char* in, int from, bool storedAlpha, unsigned char* out, int to,
                   uint64_t count, AlphaChange change) {
  auto convert = [=](uint64_t i) {
    Rgba c = LoadPixel(in + i * from, from, storedAlpha);
    if (change == AlphaChange::kMultiply) c = Premultiplied(c);
    if (change == AlphaChange::kDivide) c = Straight(c);
    StorePixel(c, out + i * to, to);
  };
  if (to > from)
    for (uint64_t i = count; i-- > 0;) convert(i);
  else
    for (uint64_t i = 0; i < count; ++i) convert(i);
}

void Release(const ImageAllocator& allocator, void* block) {
  if (allocator.release)
    allocator.release(block, allocator.user);
  else
    free(block);
}

// Whether the options ask for pixels other than the reader's own.
bool AsksConversion(const ImageOptions& options) {
  return options.components != 0 || options.alpha == AlphaForm::kPremultiplied;
}

// Turns what the reader handed out into what the options ask for: the
// components and the alpha form, in the block the reader decoded into,
// which has room for either, or into the caller's buffer where the
// picture as stored did not fit it.
void Convert(const ImageOptions& options, unsigned char* buffer, DecodeOutcome* outcome) {
  ImageResult& result = outcome->result;
  int from = result.components;
  int to = options.components ? options.components : from;
  bool toAlpha = to == 2 || to == 4;
  bool storedAlpha = result.facts.alpha != AlphaVerdict::kNone;
  bool storedPremultiplied = result.facts.alpha == AlphaVerdict::kPremultiplied;
  bool wantPremultiplied = options.alpha == AlphaForm::kPremultiplied && toAlpha;
  AlphaChange change = AlphaChange::kNone;
  if (wantPremultiplied && !storedPremultiplied && storedAlpha) change = AlphaChange::kMultiply;
  if (!wantPremultiplied && storedPremultiplied && toAlpha) change = AlphaChange::kDivide;
  uint64_t pixels = static_cast<uint64_t>(result.width) * result.height;
  uint64_t bytes = pixels * to;
  unsigned char* stored = result.pixels;
  result.components = to;
  result.bytes = bytes;
  if (!stored) return;  // the header only
  result.missingBytes = result.missingBytes / from * to;
  if (result.status == ImageStatus::kCutShort) detail::DescribeCutShort(outcome);
  // The components as stored, of which there may be more than 4, are
  // handed out as they are, and so are as many forced where none is
  // added: the alpha of 255 a file without one gets.
  bool alphaAdded = options.components && toAlpha && !storedAlpha;
  if (from == to && change == AlphaChange::kNone && !alphaAdded) return;
  bool inPlace = !buffer || stored == buffer;
  unsigned char* out = inPlace ? stored : buffer;
  ConvertPixels(stored, from, storedAlpha, out, to, pixels, change);
  if (!inPlace) {
    Release(options.allocator, stored);
  } else if (!buffer && to < from && !options.allocator.allocate) {
    // Giving back the end of the block moves nothing.
    if (void* smaller = realloc(stored, bytes ? bytes : 1))
      out = static_cast<unsigned char*>(smaller);
  }
  result.pixels = out;
}

void WriteMessage(const char* name, const DecodeOutcome& outcome, ImageResult* result) {
  if (result->status == ImageStatus::kLoaded) return;
  snprintf(result->message, sizeof result->message, "%s: %s", name ? name : "(unnamed)",
           outcome.reason);
}

ImageResult Decode(ByteReader* in, const char* name, const ImageOptions& options,
                   unsigned char* buffer, size_t capacity, bool headerOnly) {
  DecodeOutcome outcome;
  bool convert = AsksConversion(options);
  std::string_view first = Peek(in);
  Head head;
  head.size = std::min(first.size(), sizeof head.bytes);
  if (head.size) memcpy(head.bytes, first.data(), head.size);
  // Shorter than a header, a file or a stream is held whole by now.
  uint64_t available = detail::KnownBytesLeft(*in);
  if (first.empty() && in->readError == 0) {
    detail::FailDamaged(&outcome, 0, nullptr, "the file is empty");
  } else {
    const Format* format = ChooseFormat(in, name, options, &outcome);
    if (format) {
      DecodeRequest request;
      request.everyVariant = options.variants == Variants::kEvery;
      request.headerOnly = headerOnly;
      request.topFirst = options.rows == RowOrder::kTopFirst;
      request.maxBytes = options.maxBytes;
      request.maxWidth = options.maxWidth;
      request.maxHeight = options.maxHeight;
      request.hugePages = options.hugePages;
      request.outputComponents = options.components;
      request.allocator = options.allocator;
      request.buffer = buffer;
      if (buffer) request.capacity = capacity;
      format->core()(in, request, &outcome);
    }
    NameWhatItIs(head, format, &outcome);
  }
  // A failure that came of a failed read is that read's.
  if (in->readError != 0 && outcome.result.status != ImageStatus::kUnreadable) {
    outcome.result.systemError = in->readError;
    Fail(&outcome, ImageStatus::kUnreadable, nullptr, "cannot be read: %s",
         strerror(in->readError));
  }
  if (outcome.shortHeader && outcome.result.status == ImageStatus::kDamaged) {
    outcome.result.damagedAt = available;
    snprintf(outcome.reason, sizeof outcome.reason,
             "the file ends %llu bytes in, inside the %s header",
             static_cast<unsigned long long>(available), outcome.shortHeader);
  }
  if (outcome.result.Loaded() && convert) Convert(options, buffer, &outcome);
  ImageResult result = outcome.result;
  // The spelling before 2.1 is set alike until it goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  result.facts.firstWayTakes = result.facts.classicReadersTake;
#pragma GCC diagnostic pop
  WriteMessage(name, outcome, &result);
  return result;
}

// The result of a call refused before it decoded.
ImageResult Refused(const char* name, ImageStatus status, const std::string& reason,
                    int systemError = 0) {
  DecodeOutcome outcome;
  outcome.result.systemError = systemError;
  Fail(&outcome, status, nullptr, "%s", reason.c_str());
  ImageResult result = outcome.result;
  WriteMessage(name, outcome, &result);
  return result;
}

ImageResult Unreadable(const char* name, const char* what, int error) {
  return Refused(name, ImageStatus::kUnreadable, std::string(what) + ": " + strerror(error), error);
}

const char* NameOf(const ImageSource& source) { return source.name ? source.name : source.path; }

ImageResult DecodeSource(const ImageSource& source, const ImageOptions& options,
                         unsigned char* buffer, size_t capacity, bool headerOnly) {
  const char* name = NameOf(source);
  // Components past 4 would be handed out with bytes no conversion writes.
  if (options.components < 0 || options.components > 4)
    return Refused(name, ImageStatus::kInvalidOptions,
                   "ImageOptions::components is " + std::to_string(options.components) +
                       ", where 0 to 4 are allowed");
  if (!source.file && !source.path) {
    ByteReader in(source.data, source.size);
    return Decode(&in, name, options, buffer, capacity, headerOnly);
  }
  // A directory is refused before it is read: Linux opens one and fails
  // only later, at a read or at a seek to its end with another reason;
  // Windows refuses to open one as if permission were lacking.
  struct stat status;
  if ((source.file ? fstat(fileno(source.file), &status) : stat(source.path, &status)) == 0 &&
      S_ISDIR(status.st_mode))
    return Unreadable(name, "cannot be read", EISDIR);
  if (source.file) {
    ByteReader in(source.file);
    return Decode(&in, name, options, buffer, capacity, headerOnly);
  }
  FILE* file = fopen(source.path, "rb");
  if (!file) return Unreadable(name, "cannot be opened", errno);
  ByteReader in(file);
  ImageResult result = Decode(&in, name, options, buffer, capacity, headerOnly);
  fclose(file);
  return result;
}

}  // namespace

ImageResult ReadImage(const ImageSource& source, const ImageOptions& options) {
  return DecodeSource(source, options, nullptr, 0, false);
}

ImageResult ReadImageHeader(const ImageSource& source, const ImageOptions& options) {
  return DecodeSource(source, options, nullptr, 0, true);
}

ImageResult ReadImageInto(const ImageSource& source, unsigned char* buffer, size_t capacity,
                          const ImageOptions& options) {
  if (!buffer)
    return Refused(NameOf(source), ImageStatus::kInvalidOptions,
                   "ReadImageInto was given no buffer");
  return DecodeSource(source, options, buffer, capacity, false);
}

const char* ImageFormatOfContent(const unsigned char* head, size_t headBytes,
                                 const unsigned char* tail) {
  if (headBytes >= 2 && head[0] == 'B' && head[1] == 'M') return "BMP";
  if (tail && memcmp(tail + 8, kTgaSignature, sizeof kTgaSignature) == 0) return "TGA";
  if (headBytes >= 3 && IsPcxHeader(head)) return "PCX";
  if (headBytes >= 18 && IsTgaHeader(head)) return "TGA";
  return nullptr;
}

const char* StatusName(ImageStatus status) {
  switch (status) {
    case ImageStatus::kLoaded:
      return "loaded";
    case ImageStatus::kCutShort:
      return "cut-short";
    case ImageStatus::kNotThisFormat:
      return "not-this-format";
    case ImageStatus::kUnsupportedVariant:
      return "unsupported-variant";
    case ImageStatus::kTooLarge:
      return "too-large";
    case ImageStatus::kUnreadable:
      return "unreadable";
    case ImageStatus::kOutOfMemory:
      return "out-of-memory";
    case ImageStatus::kDamaged:
      return "damaged";
    case ImageStatus::kInvalidOptions:
      return "invalid-options";
  }
  return "unknown";
}

}  // namespace quorvane
