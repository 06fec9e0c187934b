#ifndef QUORVANE_TEST_IMAGEFILES_H
#define QUORVANE_TEST_IMAGEFILES_H

// Writers of the files the readers take. Each struct holds a file's header
// fields, whose defaults are those of a small valid file, and the parts
// after the header as the file stores them, so that a test names only what
// it changes and can write any header, valid or not. A field left unset
// (std::nullopt) follows from the rest of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

typedef unsigned char Byte;
typedef std::vector<Byte> Bytes;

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
  Bytes palette;  // blue, green, red, reserved per entry
  Bytes gap;      // between the palette and the rows
  Bytes rows;     // as stored, padding included
};

Bytes FileBytes(const BmpFile& bmp);

// The bytes of one stored BMP row of 8, 24 or 32-bit pixels, padding included.
size_t BmpRowBytes(int32_t width, unsigned bits);

// The 256 entries of the grey ramp, entry i holding i three times, then
// zeros up to `entryBytes`.
Bytes GreyRamp(size_t entryBytes);

#endif
