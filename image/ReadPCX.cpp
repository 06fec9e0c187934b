#include "ReadPCX.h"

#include <quorvane/ImageReader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ByteReader.h"
#include "Decoding.h"
#include "LittleEndian.h"
#include "PcxWindows.h"
#include "PictureBuffer.h"
#include "PixelOps.h"
#include "ReaderEntryPoints.h"

namespace quorvane::detail {
namespace {

const char kNotPcx[] = "[ERROR] %s is not a pcx file!!\n";
const char kNotVersion5[] = "[ERROR] Only version 5 of the pcx file format is supported....\n";

const size_t kHeaderBytes = 128;
// The palette block: a marker byte, then 256 entries of red, green, blue.
const size_t kPaletteBlockBytes = 769;
const unsigned char kPaletteMarker = 12;

// The header's fields that the reader uses. Every file is taken as run-length
// encoded with 8 bits a plane, whatever its encoding and bits fields say.
struct PcxHeader {
  uint8_t manufacturer;
  uint8_t version;
  uint16_t xMin;
  uint16_t yMin;
  uint16_t xMax;
  uint16_t yMax;
  uint8_t planes;
  int16_t bytesPerLine;
};

// What the first two fields hold in every file the reader takes.
const unsigned char kManufacturer = 10;
const unsigned char kVersion = 5;

bool ReadHeader(ByteReader* in, PcxHeader* header) {
  unsigned char bytes[kHeaderBytes];
  if (ReadBytes(in, bytes, kHeaderBytes) < kHeaderBytes) return false;
  *header = {.manufacturer = bytes[0],
             .version = bytes[1],
             .xMin = LoadLe16(bytes + 4),
             .yMin = LoadLe16(bytes + 6),
             .xMax = LoadLe16(bytes + 8),
             .yMax = LoadLe16(bytes + 10),
             .planes = bytes[65],
             .bytesPerLine = static_cast<int16_t>(LoadLe16(bytes + 66))};
  return true;
}

// How the scan lines lie in the file: `planes` planes of bytesPerLine
// bytes each, the first `width` of them the picture's, the rest padding.
struct ScanLines {
  uint32_t width;
  uint32_t height;
  uint32_t planes;
  uint32_t bytesPerLine;
};

// The scan lines' bytes, and how they are decoded: with the host's window
// decoder and interleaver, or where those are null a byte at a time.
struct LineSource {
  ByteReader* in;
  PcxWindowDecoder windows;
  PcxPlaneInterleaver interleave;
};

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

// Decodes one scan line into `line`: of each plane the `width` bytes that
// the picture holds, one plane after another, the padding after them
// passed over. Returns how many of those bytes the file held before it
// ended; bytes past them may have been written. A run is cut at the end of
// the scan line.
uint32_t DecodeScanLine(const LineSource& source, const ScanLines& lines, unsigned char* line) {
  PcxRun run = {.left = 0, .value = 0};
  uint32_t padding = lines.bytesPerLine - lines.width;
  for (uint32_t p = 0; p < lines.planes; ++p) {
    uint32_t held = DecodeLineBytes<true>(source, &run, line + p * lines.width, lines.width);
    if (held < lines.width) return p * lines.width + held;
    if (DecodeLineBytes<false>(source, &run, nullptr, padding) < padding)
      return (p + 1) * lines.width;
  }
  return lines.planes * lines.width;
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

// Decodes the scan lines, the first being the top row, into the picture
// bottom row first or, with `topFirst`, top row first, through `palette`
// when given. Stops where the file
// ends and zeroes what it did not provide. Returns false only when the
// line buffer, a row of the picture's planes, cannot be allocated, before
// anything is read.
bool DecodeRows(const LineSource& source, const ScanLines& lines, const Palette* palette,
                bool topFirst, PictureBuffer* picture) {
  // An empty picture holds nothing to read, however many rows or columns
  // it claims.
  if (lines.width == 0 || lines.height == 0) return true;
  uint32_t lineBytes = lines.planes * lines.width;
  size_t rowBytes = static_cast<size_t>(lines.width) * (palette ? 3 : lines.planes);
  unsigned char* line = static_cast<unsigned char*>(malloc(lineBytes + kPcxLineSlack));
  if (!line) return false;
  size_t written = 0;
  for (uint32_t s = 0; s < lines.height; ++s) {
    unsigned char* row = picture->pixels + (topFirst ? s : lines.height - 1 - s) * rowBytes;
    uint32_t held = DecodeScanLine(source, lines, line);
    if (palette) {
      ExpandToRgb(line, held, *palette, row);
    } else if (held < lineBytes && picture->zeroed) {
      StoreHeldBytes(line, held, lines, row);
    } else {
      memset(line + held, 0, lineBytes - held);
      StoreRow(source.interleave, line, lines.width, lines.planes, row);
    }
    written = s * rowBytes + (palette ? 3 * held : rowBytes);
    if (source.in->atEnd) break;
  }
  free(line);
  ClearUnwritten(picture, rowBytes, !topFirst, written);
  return true;
}

// Sets `palette` from the palette block at the end of the input and
// `expand` when there is one and it is not the grey ramp. Returns false
// when the byte reader cannot take it (see ReadTail).
bool ReadPalette(ByteReader* in, Palette* palette, bool* expand) {
  unsigned char block[kPaletteBlockBytes];
  bool found = false;
  if (!ReadTail(in, block, sizeof block, &found)) return false;
  *expand = found && block[0] == kPaletteMarker && !IsGreyRamp(block + 1, 3);
  if (*expand)
    for (int i = 0; i < 256; ++i) memcpy(palette->colours[i], block + 1 + 3 * i, 3);
  return true;
}

bool Decode(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  PcxHeader header;
  if (!ReadHeader(in, &header)) return FailShortHeader(outcome, "PCX");
  if (header.manufacturer != kManufacturer)
    return Fail(outcome, ImageStatus::kNotThisFormat, kNotPcx, "not a PCX file");
  ImageFacts& facts = outcome->result.facts;
  facts.format = "PCX";
  facts.origin = ImageOrigin::kTopLeft;
  facts.storedBitsPerPixel = 8 * header.planes;
  DescribeVariant(&facts, "PCX version %u, %u planes of 8 bits", header.version, header.planes);
  if (header.version != kVersion)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kNotVersion5,
                "PCX version %u is not supported", header.version);
  int64_t columns = static_cast<int64_t>(header.xMax) - header.xMin + 1;
  int64_t rows = static_cast<int64_t>(header.yMax) - header.yMin + 1;
  // A scan line narrower than the picture would have its pixels read from
  // beyond it; no planes would make a picture of no bytes.
  if (columns < 0) return FailDamaged(outcome, 8, nullptr, "a PCX right edge left of its left");
  if (rows < 0) return FailDamaged(outcome, 10, nullptr, "a PCX bottom edge above its top");
  if (header.bytesPerLine < columns)
    return FailDamaged(outcome, 66, nullptr, "PCX scan lines of %d bytes for %lld columns",
                       header.bytesPerLine, static_cast<long long>(columns));
  if (header.planes == 0) return FailDamaged(outcome, 65, nullptr, "a PCX of no planes");
  facts.firstWayTakes = true;

  // The palette is read first so that the size of the picture is known
  // before any decoding.
  Palette palette = {};
  bool expand = false;
  if (header.planes == 1 && !ReadPalette(in, &palette, &expand)) {
    outcome->result.systemError = in->readError;
    return in->readError ? Fail(outcome, ImageStatus::kUnreadable, nullptr, "cannot be read: %s",
                                strerror(in->readError))
                         : Fail(outcome, ImageStatus::kOutOfMemory, nullptr,
                                "out of memory for the whole stream, read for its palette");
  }
  size_t pixelBytes = expand ? 3 : header.planes;
  facts.paletteEntries = expand ? 256 : 0;
  facts.storedComponents = static_cast<int>(pixelBytes);
  facts.alpha = pixelBytes == 4 ? AlphaVerdict::kStraight : AlphaVerdict::kNone;
  if (!AcceptSize(request, columns, rows, pixelBytes, outcome)) return false;
  // Two bytes give a run of 63, each byte an index to three where the
  // palette is expanded.
  PictureBuffer picture;
  if (!AllocatePicture(request, columns, rows, pixelBytes, BytesLeft(*in), expand ? 95 : 32,
                       &picture, outcome))
    return false;
  ScanLines lines = {.width = static_cast<uint32_t>(columns),
                     .height = static_cast<uint32_t>(rows),
                     .planes = header.planes,
                     .bytesPerLine = static_cast<uint32_t>(header.bytesPerLine)};
  LineSource source = {.in = in,
                       .windows = request.plain ? nullptr : HostWindowDecoder(),
                       .interleave = request.plain ? nullptr : HostPlaneInterleaver(header.planes)};
  if (!DecodeRows(source, lines, expand ? &palette : nullptr, request.topFirst, &picture))
    return DiscardOutOfMemory(picture, outcome);
  return HandOver(*in, picture, pixelBytes, outcome);
}

}  // namespace

}  // namespace quorvane::detail

QUORVANE_DEFINE_READER_AND_PLAIN_TWINS(PCX, quorvane::detail::Decode)
