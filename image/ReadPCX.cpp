#include <quorvane/ImageReader.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"
#include "PaletteAvx512.h"
#include "PcxWindows.h"
#include "PixelOps.h"

namespace quorvane::detail {
namespace {

const char kNotPcx[] = "[ERROR] %s is not a pcx file!!\n";
const char kNotVersion5[] = "[ERROR] Only version 5 of the pcx file format is supported....\n";

const size_t kHeaderBytes = 128;
// The palette block: a marker byte, then 256 entries of red, green, blue.
const size_t kPaletteBlockBytes = 769;
const unsigned char kPaletteMarker = 12;

// The header's fields that the reader uses. The encoding byte is ignored:
// every file is taken as run-length encoded. The classic API also ignores
// the bits a plane and the 16-colour palette, taking 8 bits a plane.
struct PcxHeader {
  uint8_t manufacturer;
  uint8_t version;
  uint8_t bitsPerPlane;
  uint16_t xMin;
  uint16_t yMin;
  uint16_t xMax;
  uint16_t yMax;
  unsigned char colours[48];  // red, green and blue of 16 entries
  uint8_t planes;
  int16_t bytesPerLine;
};

// What the first two fields hold in every file the classic API takes.
const unsigned char kManufacturer = 10;
const unsigned char kVersion = 5;
const size_t kColoursAt = 16;

bool ReadHeader(ByteReader* in, PcxHeader* header) {
  unsigned char bytes[kHeaderBytes];
  if (ReadBytes(in, bytes, kHeaderBytes) < kHeaderBytes) return false;
  *header = {.manufacturer = bytes[0],
             .version = bytes[1],
             .bitsPerPlane = bytes[3],
             .xMin = LoadLe16(bytes + 4),
             .yMin = LoadLe16(bytes + 6),
             .xMax = LoadLe16(bytes + 8),
             .yMax = LoadLe16(bytes + 10),
             .colours = {},
             .planes = bytes[65],
             .bytesPerLine = static_cast<int16_t>(LoadLe16(bytes + 66))};
  memcpy(header->colours, bytes + kColoursAt, sizeof header->colours);
  return true;
}

// The versions PC Paintbrush wrote: 0 (2.5), 2 (2.8 with a palette), 3
// (2.8 without), 4 (for Windows) and 5 (3.0 and later).
bool KnownVersion(unsigned version) { return version <= 5 && version != 1; }

// How a file's stored pixels become the pixels handed out.
enum class PcxPixels {
  kPlaneBytes,  // 8 bits a plane: a component a plane
  kPalette256,  // 1 plane of 8 bits through the palette block at the end
  kBlackWhite,  // 1 plane of 1 bit: 0 black, 1 white, one component
  kPalette16,   // 1 plane of 2 or 4 bits, or 2 to 4 planes of 1 bit, the
                // bits of a pixel's planes its index into the header's palette
};

// How the scan lines lie in the file: `planes` planes of bytesPerLine
// bytes each, the first `planeBytes` of them the picture's `width` pixels,
// the rest padding.
struct ScanLines {
  uint32_t width;
  uint32_t height;
  uint32_t planes;
  uint32_t bitsPerPlane;
  uint32_t planeBytes;
  uint32_t bytesPerLine;
  PcxPixels pixels;
};

// The scan lines' bytes, and how they are decoded: with the host's window
// decoder and interleaver, or where those are null a byte at a time.
struct LineSource {
  ByteReader* in;
  PcxWindowDecoder windows;
  PcxPlaneInterleaver interleave;
};

// The scan lines of `lines` in `in`, by the plain decoder with `plain`.
LineSource SourceOf(ByteReader* in, bool plain, const ScanLines& lines) {
  bool planeBytesOut = lines.pixels == PcxPixels::kPlaneBytes;
  return {.in = in,
          .windows = plain ? nullptr : HostWindowDecoder(),
          .interleave = plain || !planeBytesOut ? nullptr : HostPlaneInterleaver(lines.planes)};
}

// Decodes the next `length` bytes of a scan line, after what is left of
// `run`, and returns how many of them the file held before it ended. They
// are stored at `dst`, which has kPcxLineSlack bytes to spare after them,
// or with kStore false passed over. Bytes past the returned count may have
// been written.
template <bool kStore>
uint32_t DecodeLineBytes(const LineSource& source, PcxRun* run, unsigned char* dst,
                         uint32_t length) {
  ByteReader* in = source.in;
  uint32_t at = std::min(run->left, length);
  if (kStore) memset(dst, run->value, at);
  run->left -= at;
  while (at < length) {
    if (kStore && source.windows) {
      at = source.windows(in, run, dst, at, length);
      if (at == length) break;
    }
    // A packet a byte at a time: near the end of the buffer or the file,
    // and always in the plain decoder.
    unsigned char code = NextByte(in);
    if (in->atEnd) break;
    uint32_t count = 1;
    if (code >= 0xC0) {
      count = code & 0x3F;
      code = NextByte(in);
      if (in->atEnd) break;
    }
    count = FitRun(run, count, code, length - at);
    if (kStore) memset(dst + at, code, count);
    at += count;
  }
  return at;
}

// Decodes one scan line into `line`: of each plane the `planeBytes` bytes
// that the picture holds, one plane after another, the padding after them
// passed over. Returns how many of those bytes the file held before it
// ended; bytes past them may have been written. A run is cut at the end of
// the scan line.
uint32_t DecodeScanLine(const LineSource& source, const ScanLines& lines, unsigned char* line) {
  PcxRun run = {.left = 0, .value = 0};
  uint32_t plane = lines.planeBytes;
  uint32_t padding = lines.bytesPerLine - plane;
  for (uint32_t p = 0; p < lines.planes; ++p) {
    uint32_t held = DecodeLineBytes<true>(source, &run, line + p * plane, plane);
    if (held < plane) return p * plane + held;
    if (DecodeLineBytes<false>(source, &run, nullptr, padding) < padding) return (p + 1) * plane;
  }
  return lines.planes * plane;
}

// Stores a whole scan line's planes into `row` as pixels, through
// `interleave` where it is not null.
void StoreRow(PcxPlaneInterleaver interleave, const unsigned char* line, uint32_t width,
              uint32_t planes, unsigned char* row) {
  if (interleave) return interleave(line, width, row);
  switch (planes) {
    case 1:
      memcpy(row, line, width);
      break;
    case 3:
      InterleavePlanes(line, 0, width, std::integral_constant<uint32_t, 3>(), row);
      break;
    case 4:
      InterleavePlanes(line, 0, width, std::integral_constant<uint32_t, 4>(), row);
      break;
    default:
      InterleavePlanes(line, 0, width, planes, row);
  }
}

// Stores the `held` bytes of a scan line that the file ended in, into a
// row that came zeroed: the planes and pixels it never reached stay zero,
// and a hostile header's line of many planes is not stored for nothing.
void StoreHeldBytes(const unsigned char* line, uint32_t held, const ScanLines& lines,
                    unsigned char* row) {
  for (uint32_t p = 0, at = 0; at < held; ++p, at += lines.width)
    for (uint32_t x = 0; x < lines.width && at + x < held; ++x)
      row[x * lines.planes + p] = line[at + x];
}

// For a byte v of a plane of `bits` bits a pixel (1, 2 or 4), its 8 / bits
// pixels, the first in the top bits, spread to a byte each, pixel i the
// word's byte i in memory on this host.
consteval std::array<uint64_t, 256> MakeSpread(unsigned bits) {
  std::array<uint64_t, 256> spread = {};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned i = 0; i < 8 / bits; ++i) {
      unsigned byte = std::endian::native == std::endian::little ? i : 7 - i;
      spread[v] |= uint64_t{(v >> (8 - bits * (i + 1))) & ((1u << bits) - 1)} << (8 * byte);
    }
  return spread;
}

// By bits a pixel: 1, 2, and 4.
constexpr std::array<uint64_t, 256> kSpread[3] = {MakeSpread(1), MakeSpread(2), MakeSpread(4)};

// The pixels of packed scan lines that `held` bytes give whole: a pixel
// needs its bits in every plane, so the last plane's bytes count.
uint32_t HeldPixels(const ScanLines& lines, uint32_t held) {
  uint32_t before = (lines.planes - 1) * lines.planeBytes;
  uint64_t bits = held > before ? uint64_t{held - before} * 8 : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(lines.width, bits / lines.bitsPerPlane));
}

// Unpacks the palette indices of the first `count` pixels of a scan line of
// packed planes, each times `scale` (at most 255 / the largest index), to
// `out`, touching nothing past them: plane p gives bit p of an index, and
// each byte of a plane holds pixels from its top bit down.
void UnpackIndices(const unsigned char* line, const ScanLines& lines, uint32_t count,
                   uint64_t scale, unsigned char* out) {
  uint32_t bits = lines.bitsPerPlane, perByte = 8 / bits;
  const std::array<uint64_t, 256>& spread = kSpread[bits / 2];
  // Only planes of 1 bit come several to a line: plane p's go p bits up.
  for (uint32_t k = 0, at = 0; at < count; ++k, at += perByte) {
    uint64_t pixels = 0;
    for (uint32_t p = 0; p < lines.planes; ++p)
      pixels |= spread[line[p * lines.planeBytes + k]] << p;
    pixels *= scale;
    memcpy(out + at, &pixels, at + 8 <= count ? 8 : std::min(perByte, count - at));
  }
}

// What decoding needs besides the scan lines: the palette the pixels go
// through, where they do, and room to unpack a line of indices into.
struct RowStore {
  const Palette* palette;
  RgbExpander expand;  // ExpandToRgb, or its plain twin for the plain decoder
  unsigned char* indices;
  bool zeroed;  // the picture came zeroed
};

// Stores the `held` bytes of scan line `line` into `row` as pixels and
// returns how many bytes of the row they give. Bytes past `held` of the
// line may be written.
size_t StoreScanLine(const LineSource& source, const ScanLines& lines, const RowStore& store,
                     unsigned char* line, uint32_t held, unsigned char* row) {
  uint32_t lineBytes = lines.planes * lines.planeBytes;
  if (lines.pixels == PcxPixels::kPlaneBytes) {
    if (held < lineBytes && store.zeroed) {
      StoreHeldBytes(line, held, lines, row);
    } else {
      memset(line + held, 0, lineBytes - held);
      StoreRow(source.interleave, line, lines.width, lines.planes, row);
    }
    return static_cast<size_t>(lines.width) * lines.planes;
  }
  if (lines.pixels == PcxPixels::kPalette256) {
    store.expand(line, held, *store.palette, row);
    return 3 * size_t{held};
  }
  uint32_t count = HeldPixels(lines, held);
  if (lines.pixels == PcxPixels::kBlackWhite) {
    UnpackIndices(line, lines, count, 255, row);
    return count;
  }
  UnpackIndices(line, lines, count, 1, store.indices);
  store.expand(store.indices, count, *store.palette, row);
  return 3 * size_t{count};
}

// Decodes the scan lines, the first being the top row, into the picture
// bottom row first or, with `topFirst`, top row first, through `palette`
// where the pixels go through one, by the plain expansion with `plain`. Stops where the file ends
// and zeroes what it did not provide; sets *heldBytes to how many bytes of the scan lines' planes
// it provided. Returns false only when the line buffer, a row of the picture's planes and one of
// indices, cannot be allocated, before anything is read.
bool DecodeRows(const LineSource& source, const ScanLines& lines, const Palette& palette,
                bool topFirst, bool plain, size_t pixelBytes, PictureBuffer* picture,
                uint64_t* heldBytes) {
  *heldBytes = 0;
  // An empty picture holds nothing to read, however many rows or columns
  // it claims.
  if (lines.width == 0 || lines.height == 0) return true;
  uint32_t lineBytes = lines.planes * lines.planeBytes;
  size_t indexBytes = lines.pixels == PcxPixels::kPalette16 ? lines.width : 0;
  size_t rowBytes = lines.width * pixelBytes;
  unsigned char* line =
      static_cast<unsigned char*>(malloc(lineBytes + size_t{kPcxLineSlack} + indexBytes));
  if (!line) return false;
  RowStore store = {.palette = &palette,
                    .expand = plain ? ExpandToRgbPlain : ExpandToRgb,
                    .indices = line + lineBytes + kPcxLineSlack,
                    .zeroed = picture->zeroed};
  size_t written = 0;
  for (uint32_t s = 0; s < lines.height; ++s) {
    unsigned char* row = picture->pixels + (topFirst ? s : lines.height - 1 - s) * rowBytes;
    uint32_t held = DecodeScanLine(source, lines, line);
    *heldBytes = uint64_t{s} * lineBytes + held;
    written = s * rowBytes + StoreScanLine(source, lines, store, line, held, row);
    if (source.in->atEnd) break;
  }
  free(line);
  ClearUnwritten(picture, rowBytes, !topFirst, written);
  return true;
}

// Sets `palette` from the palette block at the end of the input and
// `expand` when there is one and it is not the grey ramp. Returns false
// when the input cannot be read (see ReadInputEnd).
bool ReadPalette(ByteReader* in, Palette* palette, bool* expand) {
  unsigned char block[kPaletteBlockBytes];
  size_t held = 0;
  uint64_t inputBytes = 0;
  if (!ReadInputEnd(in, block, sizeof block, &held, &inputBytes)) return false;
  *expand = held == sizeof block && block[0] == kPaletteMarker && !IsGreyRamp(block + 1, 3);
  if (*expand)
    for (int i = 0; i < 256; ++i) memcpy(palette->colours[i], block + 1 + 3 * i, 3);
  return true;
}

// Hands out through `palette` a picture of indices, one byte a pixel,
// of which the file held the first `held` in its order, decoded before the
// palette could be read into the start of a block with room for the RGB
// picture: that is made in place, from the last row back, so that no
// row's indices are overwritten before they are read.
bool HandOverThroughPalette(const ByteReader& in, const DecodeRequest& request,
                            const ScanLines& lines, const Palette& palette,
                            const PictureBuffer& indices, uint64_t held, DecodeOutcome* outcome) {
  PictureBuffer picture = indices;
  picture.bytes = 3 * indices.bytes;
  picture.missing = 0;
  unsigned char* line = static_cast<unsigned char*>(malloc(std::max<size_t>(lines.width, 1)));
  if (!line) return DiscardOutOfMemory(picture, outcome);
  RgbExpander expand = request.plain ? ExpandToRgbPlain : ExpandToRgb;
  size_t width = lines.width;
  // The pixels of buffer row b that the file gave.
  auto heldIn = [&](uint64_t b) -> size_t {
    uint64_t s = request.topFirst ? b : lines.height - 1 - b;
    return s * width < held ? static_cast<size_t>(std::min<uint64_t>(width, held - s * width)) : 0;
  };
  for (uint32_t b = lines.height; b-- > 0 && width > 0;) {
    size_t count = heldIn(b);
    if (count == 0) continue;
    // Only the first row's colours cover its own indices.
    const unsigned char* row = indices.pixels + b * width;
    if (b == 0) row = static_cast<unsigned char*>(memcpy(line, row, count));
    expand(row, count, palette, picture.pixels + b * 3 * width);
  }
  free(line);
  // A block that came zeroed is not cleared whole, which would touch the
  // pages of a picture the file cannot fill: only the indices that no
  // colours covered. Index row b lies in colour row b / 3.
  for (uint32_t b = 0; picture.zeroed && b < lines.height && width > 0; ++b) {
    if (heldIn(b) == 0) continue;
    uint64_t start = uint64_t{b} * width, end = start + width;
    uint64_t covered = std::max<uint64_t>(start, 3 * uint64_t{b / 3} * width + 3 * heldIn(b / 3));
    if (covered < end) memset(picture.pixels + covered, 0, end - covered);
  }
  ClearUnwritten(&picture, 3 * width, !request.topFirst, 3 * held);
  return HandOver(in, picture, 3, outcome);
}

// Checks the header fields as the classic API does, which takes 8 bits a
// plane whatever the header says.
bool AcceptClassic(const PcxHeader& header, int64_t columns, int64_t rows, DecodeOutcome* outcome) {
  if (header.version != kVersion)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kNotVersion5,
                "PCX version %u is not supported", header.version);
  // A scan line narrower than the picture would have its pixels read from
  // beyond it; no planes would make a picture of no bytes.
  if (columns < 0) return FailDamaged(outcome, 8, nullptr, "a PCX right edge left of its left");
  if (rows < 0) return FailDamaged(outcome, 10, nullptr, "a PCX bottom edge above its top");
  if (header.bytesPerLine < columns)
    return FailDamaged(outcome, 66, nullptr, "PCX scan lines of %d bytes for %lld columns",
                       header.bytesPerLine, static_cast<long long>(columns));
  if (header.planes == 0) return FailDamaged(outcome, 65, nullptr, "a PCX of no planes");
  return true;
}

// Checks the header fields for every variant and sets the bytes a plane
// of a scan line holds. The classic API's message, for the lead's record,
// is what it would print for the file.
bool AcceptEveryVariant(const PcxHeader& header, int64_t columns, int64_t rows,
                        uint32_t* planeBytes, DecodeOutcome* outcome) {
  const char* classic = header.version == kVersion ? nullptr : kNotVersion5;
  unsigned bits = header.bitsPerPlane, planes = header.planes;
  if (!KnownVersion(header.version))
    return FailDamaged(outcome, 1, classic, "PCX version %u, which no PCX file has",
                       header.version);
  if (columns < 0) return FailDamaged(outcome, 8, classic, "a PCX right edge left of its left");
  if (rows < 0) return FailDamaged(outcome, 10, classic, "a PCX bottom edge above its top");
  if (planes == 0) return FailDamaged(outcome, 65, classic, "a PCX of no planes");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
    return FailDamaged(outcome, 3, classic, "PCX planes of %u bits a pixel", bits);
  if (bits != 8 && planes > (bits == 1 ? 4u : 1u))
    return Fail(outcome, ImageStatus::kUnsupportedVariant, classic,
                "PCX of %u planes of %u bits is not supported", planes, bits);
  // Packed planes end at a byte boundary.
  *planeBytes = static_cast<uint32_t>((columns * bits + 7) / 8);
  if (header.bytesPerLine < static_cast<int64_t>(*planeBytes))
    return FailDamaged(outcome, 66, classic, "PCX scan lines of %d bytes for %lld columns",
                       header.bytesPerLine, static_cast<long long>(columns));
  return true;
}

// Where the pixels go through the header's 16 colours, their palette.
void ReadHeaderPalette(const PcxHeader& header, Palette* palette) {
  for (int i = 0; i < 16; ++i) memcpy(palette->colours[i], header.colours + 3 * i, 3);
}

}  // namespace

bool DecodePcxCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  PcxHeader header;
  if (!ReadHeader(in, &header)) return FailShortHeader(outcome, "PCX");
  if (header.manufacturer != kManufacturer)
    return Fail(outcome, ImageStatus::kNotThisFormat, kNotPcx, "not a PCX file");
  ImageFacts& facts = outcome->result.facts;
  facts.format = "PCX";
  facts.origin = ImageOrigin::kTopLeft;
  facts.storedBitsPerPixel = header.bitsPerPlane * header.planes;
  DescribeVariant(&facts, "PCX version %u, %u plane%s of %u bit%s", header.version, header.planes,
                  header.planes == 1 ? "" : "s", header.bitsPerPlane,
                  header.bitsPerPlane == 1 ? "" : "s");
  int64_t columns = static_cast<int64_t>(header.xMax) - header.xMin + 1;
  int64_t rows = static_cast<int64_t>(header.yMax) - header.yMin + 1;
  facts.classicReadersTake = header.version == kVersion && columns >= 0 && rows >= 0 &&
                             header.bytesPerLine >= columns && header.planes != 0;
  uint32_t planeBytes = static_cast<uint32_t>(columns);
  if (request.everyVariant ? !AcceptEveryVariant(header, columns, rows, &planeBytes, outcome)
                           : !AcceptClassic(header, columns, rows, outcome))
    return false;
  uint32_t bits = request.everyVariant ? header.bitsPerPlane : 8;

  // The palette is read first so that the size of the picture is known
  // before any decoding, except from a stream that cannot seek, whose end
  // comes last: there the scan lines are decoded first into the picture a
  // file without a palette gives, of its indices, in a block with room for
  // the RGB picture where that could be handed out, to be put through the
  // palette there afterwards. Memory: the picture handed out.
  Palette palette = {};
  bool expand = false;
  in->holdLimit =
      StreamBound(StoredBytesBound(request), static_cast<uint64_t>(header.bytesPerLine) *
                                                 header.planes * static_cast<uint64_t>(rows));
  bool paletteAtEnd = bits == 8 && header.planes == 1;
  ScanLines lines = {.width = static_cast<uint32_t>(columns),
                     .height = static_cast<uint32_t>(rows),
                     .planes = header.planes,
                     .bitsPerPlane = bits,
                     .planeBytes = planeBytes,
                     .bytesPerLine = static_cast<uint32_t>(header.bytesPerLine),
                     .pixels = PcxPixels::kPlaneBytes};
  PictureBuffer indices = {};
  uint64_t heldBytes = 0;  // of the scan lines' planes
  bool indicesFirst = false;
  bool roomForRgb = false;
  if (paletteAtEnd && IsUnseekableStream(in)) {
    // Headers only, and pictures too large at one byte a pixel, need no
    // pixels: their outcome waits for the palette. The RGB picture, where
    // too large, is refused once the palette makes one.
    DecodeOutcome trial = *outcome;
    indicesFirst = AcceptSize(request, columns, rows, 1, &trial);
    roomForRgb = indicesFirst && AcceptSize(request, columns, rows, 3, &trial);
  }
  if (indicesFirst) {
    if (!AllocatePicture(request, columns, rows, roomForRgb ? 3 : 1, BytesLeft(*in), 32, &indices,
                         outcome))
      return false;
    indices.bytes = static_cast<uint64_t>(columns) * rows;
    if (!DecodeRows(SourceOf(in, request.plain, lines), lines, palette, request.topFirst,
                    request.plain, 1, &indices, &heldBytes))
      return DiscardOutOfMemory(indices, outcome);
  }
  if (paletteAtEnd && !ReadPalette(in, &palette, &expand)) {
    if (indicesFirst) Discard(indices);
    return FailUnreadable(outcome, in->readError ? in->readError : errno);
  }
  PcxPixels pixels = bits == 8 ? (expand ? PcxPixels::kPalette256 : PcxPixels::kPlaneBytes)
                     : bits == 1 && header.planes == 1 ? PcxPixels::kBlackWhite
                                                       : PcxPixels::kPalette16;
  if (pixels == PcxPixels::kPalette16) ReadHeaderPalette(header, &palette);
  size_t pixelBytes = pixels == PcxPixels::kPlaneBytes   ? header.planes
                      : pixels == PcxPixels::kBlackWhite ? 1
                                                         : 3;
  facts.paletteEntries = pixels == PcxPixels::kPalette256  ? 256
                         : pixels == PcxPixels::kPalette16 ? 1 << (bits * header.planes)
                                                           : 0;
  facts.storedComponents = static_cast<int>(pixelBytes);
  facts.alpha = pixels == PcxPixels::kPlaneBytes && header.planes == 4 ? AlphaVerdict::kStraight
                                                                       : AlphaVerdict::kNone;
  if (!AcceptSize(request, columns, rows, pixelBytes, outcome)) {
    if (indicesFirst) Discard(indices);
    return false;
  }
  if (indicesFirst && expand)
    return HandOverThroughPalette(*in, request, lines, palette, indices, heldBytes, outcome);
  if (indicesFirst) {
    // A picture of indices goes where a file's goes: into the caller's
    // buffer where it fits, as the block with room for RGB did not.
    if (indices.owned && request.buffer && indices.bytes <= request.capacity) {
      memcpy(request.buffer, indices.pixels, indices.bytes);
      Discard(indices);
      indices.pixels = request.buffer;
      indices.owned = false;
    }
    return HandOver(*in, indices, 1, outcome);
  }
  // Two bytes give a run of 63, each byte of it 8 / bits pixels, each of
  // those three bytes where a palette gives them.
  uint64_t perByte = pixels == PcxPixels::kPlaneBytes ? 1 : pixelBytes;
  PictureBuffer picture;
  if (!AllocatePicture(request, columns, rows, pixelBytes, BytesLeft(*in),
                       (63 * (8 / bits) * perByte + 1) / 2, &picture, outcome))
    return false;
  lines.pixels = pixels;
  if (!DecodeRows(SourceOf(in, request.plain, lines), lines, palette, request.topFirst,
                  request.plain, pixelBytes, &picture, &heldBytes))
    return DiscardOutOfMemory(picture, outcome);
  return HandOver(*in, picture, pixelBytes, outcome);
}

}  // namespace quorvane::detail

namespace quorvane::detail {
namespace {

bool StartsAsPcx(const unsigned char* h, size_t bytes) {
  return bytes >= 3 && h[0] == 10 && h[1] <= 5 && h[2] <= 1;
}

uint64_t PcxStoredBytesClaimed(const unsigned char* h) {
  int64_t rows = int64_t{LoadLe16(h + 10)} - LoadLe16(h + 6) + 1;
  return rows > 0 ? uint64_t{LoadLe16(h + 66)} * h[65] * static_cast<uint64_t>(rows) : 0;
}

}  // namespace

constinit const Format kPcxFormat = {.name = "PCX",
                                     .suffix = "pcx",
                                     .core = DecodePcxCore,
                                     .startsAs = StartsAsPcx,
                                     .signature = false,
                                     .storedBytesClaimed = PcxStoredBytesClaimed,
                                     .hasPlainTwin = true,
                                     .read = ReadPCX,
                                     .decode = DecodePCX,
                                     .fromMemory = ReadPCXFromMemory,
                                     .plainDecode = DecodePCXPlain,
                                     .plainFromMemory = ReadPCXPlainFromMemory};

}  // namespace quorvane::detail

int quorvane::ReadPCX(const char* path, unsigned char** pixels, int* width, int* height,
                      int* components) {
  return detail::ReadPathClassic<detail::DecodePcxCore>(path, pixels, width, height, components);
}

int quorvane::DecodePCX(FILE* file, const char* name, unsigned char** pixels, int* width,
                        int* height, int* components) {
  return detail::DecodeFileClassic<detail::DecodePcxCore>(file, name, pixels, width, height,
                                                          components);
}

int quorvane::ReadPCXFromMemory(const unsigned char* data, size_t size, const char* name,
                                unsigned char** pixels, int* width, int* height, int* components) {
  return detail::DecodeMemoryClassic<detail::DecodePcxCore>(data, size, name, pixels, width, height,
                                                            components);
}
