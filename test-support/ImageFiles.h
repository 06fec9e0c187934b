#ifndef QUORVANE_TEST_IMAGEFILES_H
#define QUORVANE_TEST_IMAGEFILES_H

// Writers of the files the readers take. Each struct holds a file's header
// fields, whose defaults are those of a small valid file, and the parts
// after the header as the file stores them, so that a test names only what
// it changes and can write any header, valid or not. A field left unset
// (std::nullopt) follows from the rest of the file; fields that no file
// here needs are zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

typedef unsigned char Byte;
typedef std::vector<Byte> Bytes;

// Little-endian fields, whatever the host's byte order, as the readers'
// LoadLe16 and LoadLe32 read them.
inline void PutLe16(unsigned char* p, uint32_t value) {
  p[0] = value & 0xff;
  p[1] = (value >> 8) & 0xff;
}

inline void PutLe32(unsigned char* p, uint32_t value) {
  PutLe16(p, value & 0xffff);
  PutLe16(p + 2, value >> 16);
}

// The parts one after the other, in one allocation.
template <typename... Parts>
Bytes Join(const Parts&... parts) {
  const Bytes* list[] = {&parts...};
  size_t size = 0;
  for (const Bytes* part : list) size += part->size();
  Bytes joined;
  joined.reserve(size);
  for (const Bytes* part : list) joined.insert(joined.end(), part->begin(), part->end());
  return joined;
}

// `piece` `times` over.
Bytes Repeat(const Bytes& piece, size_t times);

// Writes `bytes` to the file at `path`, replacing what it held; false when
// it cannot be written whole.
bool WriteBytes(const std::string& path, const Bytes& bytes);

// Uncompressed 1 x 1, 24 bits, bottom row first.
struct BmpFile {
  std::array<Byte, 2> signature = {'B', 'M'};
  std::optional<uint32_t> fileSize;    // unset: the file's length
  std::optional<uint32_t> dataOffset;  // unset: where the rows start
  uint32_t infoSize = 40;              // the info header takes 40 bytes even when it says fewer
  int32_t width = 1;
  int32_t height = 1;
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t xPixelsPerMetre = 0;
  int32_t yPixelsPerMetre = 0;
  uint32_t coloursUsed = 0;
  // Red, green, blue and alpha bit fields, in an info header of 52 bytes
  // or more as far as it reaches.
  std::array<uint32_t, 4> masks = {};
  Bytes palette;  // blue, green, red, reserved per entry
  Bytes gap;      // between the palette and the rows
  Bytes rows;     // as stored, padding included
};

Bytes FileBytes(const BmpFile& bmp);

// The bytes of one stored BMP row of 8, 24 or 32-bit pixels, padding included.
size_t BmpRowBytes(int32_t width, unsigned bits);

// An OS/2 1.x BMP, whose 12-byte info header holds 16-bit sizes, and
// whose palette entries are blue, green, red.
struct Os2BmpFile {
  uint16_t width = 1;
  uint16_t height = 1;
  uint16_t bits = 24;
  Bytes palette;
  Bytes rows;  // as stored, padding included
};

Bytes FileBytes(const Os2BmpFile& bmp);

// Little-endian 32-bit words, as BMP bit-field masks follow a V3 header.
Bytes LeWords(const std::vector<uint32_t>& words);

// Version 5, run-length encoded, 1 x 1, one plane of 8 bits.
struct PcxFile {
  Byte manufacturer = 10;
  Byte version = 5;
  Byte encoding = 1;
  Byte bitsPerPixel = 8;
  uint16_t xMin = 0;
  uint16_t yMin = 0;
  uint16_t xMax = 0;
  uint16_t yMax = 0;
  uint16_t hDpi = 0;
  uint16_t vDpi = 0;
  Byte planes = 1;
  int16_t bytesPerLine = 1;
  uint16_t paletteInfo = 0;
  Bytes data;     // the scan lines' packets as stored
  Bytes trailer;  // what follows them: a palette block, or anything else
  Bytes colours;  // the header's 16-colour palette, red, green, blue; zeros after it
};

Bytes FileBytes(const PcxFile& pcx);

// One scan line run-length encoded as PCX writers do: runs of up to 63,
// single bytes of 0xC0 and more as runs of one.
Bytes PcxRunLength(const Bytes& line);

// What follows the scan lines of a 256-colour file: the marker 12, then
// red, green and blue of each entry.
Bytes PcxPaletteBlock(const Bytes& colours);

// Uncompressed true colour, 1 x 1, 24 bits, bottom row first.
struct TgaFile {
  std::optional<Byte> idLength;  // unset: the image ID's length
  std::optional<Byte> mapType;   // unset: 1 when the colour map has entries
  Byte type = 2;
  uint16_t mapFirst = 0;  // the index of the colour map's first entry
  uint16_t mapLength = 0;
  Byte mapEntryBits = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  Byte depth = 24;
  Byte descriptor = 0;
  Bytes id;
  Bytes map;     // the colour map as stored
  Bytes pixels;  // as stored: pixels, or run-length packets
};

Bytes FileBytes(const TgaFile& tga);

// A TGA 2.0 extension area of 495 bytes, zero but for its size and its
// attributes type (byte 494), and the footer that ends a file, naming the
// extension area at `extensionOffset` (0: none).
Bytes TgaExtensionArea(Byte attributesType);
Bytes TgaFooter(uint32_t extensionOffset);

// `file` followed by an extension area of `attributesType` and the footer
// that names it.
Bytes TgaWithExtension(const Bytes& file, Byte attributesType);

// Pixels of `pixelBytes` bytes each in run-length packets: a run packet
// for two or more equal pixels, raw packets between runs, crossing rows
// wherever they fall.
Bytes TgaRunLength(const Bytes& pixels, size_t pixelBytes);

// The 256 entries of the grey ramp, entry i holding i three times, then
// zeros up to `entryBytes`: 4 for a BMP palette, 3 for a PCX palette block.
Bytes GreyRamp(size_t entryBytes);

}  // namespace quorvane

#endif
