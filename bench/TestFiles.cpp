/*
 * Builds picture files in memory for a benchmark, together with the pixels a correct reader must
 * return for them. A maker fills a Picture with colours and indices, EncodeFile picks the encoder
 * by container, and ExpectedPixels works out the decoded result separately from the same Picture.
 * Both sides draw their colours from TestPalette and share the helpers that drop bits, so a change
 * to how an encoder masks or rounds a value has to show up in ExpectedPixels too. Pictures and BMP
 * and TGA rows run bottom first, while PCX lines run top first and are turned round during
 * encoding.
 */
#include "TestFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ImageFiles.h"

namespace quorvane {

// The BMP code reads its depth from variant and ignores bits; the PCX and TGA code uses both. In
// bmp32-fields the compressed flag does not mean run-length data: it sends the kind through
// OptionsApiOnly to EncodeBmpVariant, which writes plain rows for it because it is not indexed.
const std::vector<FileKind> kFileKinds = {
    // id, container, variant, bits, grey, components, indexed, compressed
    {"bmp8-grey", Container::kBmp, 8, 8, true, 1, true, false},
    {"bmp8-palette", Container::kBmp, 8, 8, false, 3, true, false},
    {"bmp24", Container::kBmp, 24, 24, false, 3, false, false},
    {"bmp32", Container::kBmp, 32, 32, false, 4, false, false},
    // Only the options API reads these: 4-bit indices, 16-bit bit fields
    // 5-6-5, 32-bit bit fields in a V5 header and RLE8 ("compressed").
    {"bmp4-palette", Container::kBmp, 4, 4, false, 3, true, false},
    {"bmp16-565", Container::kBmp, 16, 16, false, 3, false, false},
    {"bmp32-fields", Container::kBmp, 32, 32, false, 4, false, true},
    {"bmp8-rle", Container::kBmp, 8, 8, false, 3, true, true},
    {"pcx1-palette", Container::kPcx, 1, 8, false, 3, true, true},
    {"pcx3", Container::kPcx, 3, 8, false, 3, false, true},
    {"pcx4", Container::kPcx, 4, 8, false, 4, false, true},
    {"pcx1-1bit", Container::kPcx, 1, 1, false, 1, true, true},
    {"pcx4-1bit", Container::kPcx, 4, 1, false, 3, true, true},
    {"pcx1-4bit", Container::kPcx, 1, 4, false, 3, true, true},
    {"tga1-24", Container::kTga, 1, 24, false, 3, true, false},
    {"tga1-32", Container::kTga, 1, 32, false, 4, true, false},
    {"tga2-24", Container::kTga, 2, 24, false, 3, false, false},
    {"tga2-32", Container::kTga, 2, 32, false, 4, false, false},
    {"tga9-24", Container::kTga, 9, 24, false, 3, true, true},
    {"tga9-32", Container::kTga, 9, 32, false, 4, true, true},
    {"tga10-24", Container::kTga, 10, 24, false, 3, false, true},
    {"tga10-32", Container::kTga, 10, 32, false, 4, false, true},
    {"tga3-8", Container::kTga, 3, 8, true, 1, false, false, true},
    {"tga3-16", Container::kTga, 3, 16, true, 2, false, false, true},
    {"tga11-8", Container::kTga, 11, 8, true, 1, false, true, true},
    {"tga11-16", Container::kTga, 11, 16, true, 2, false, true, true},
    {"tga1-24-wide", Container::kTga, 1, 24, false, 3, true, false, true, 16},
    {"tga9-24-wide", Container::kTga, 9, 24, false, 3, true, true, true, 16},
};

namespace {

const uint32_t kBmpHeaderBytes = 54;
const uint32_t kBmpPaletteBytes = 1024;
const uint32_t kPcxHeaderBytes = 128;
const uint32_t kTgaHeaderBytes = 18;

// The stored pixel of the file kind at picture pixel i, in file byte
// order: an index, or blue, green, red (, alpha).
void StoredPixel(const FileKind& kind, const Picture& picture, size_t i, unsigned char* out) {
  // Grey kinds take their value from the index plane, as palette kinds do. A 16-bit index is
  // stored low byte first, so its high byte is 0. The caller must leave room for each byte written
  // here: up to two in this branch, three or four below.
  if (kind.indexed || kind.grey) {
    out[0] = picture.indices[i];
    if (kind.indexBits == 16) out[1] = 0;
    if (kind.grey && kind.components == 2) out[1] = picture.rgba[4 * i + 3];
    return;
  }
  const unsigned char* rgba = &picture.rgba[4 * i];
  out[0] = rgba[2];
  out[1] = rgba[1];
  out[2] = rgba[0];
  if (kind.components == 4) out[3] = rgba[3];
}

// A 5-6-5 pixel's channel of `bits` from an 8-bit value, and back as the
// reader scales it.
unsigned Quantised(unsigned char value, unsigned bits) { return value >> (8 - bits); }
// Full scale maps to 255, and the division truncates. With 5 bits, 200 is stored as 200 >> 3 = 25
// and comes back as 25 * 255 / 31 = 205; with 6 bits it is stored as 50 and comes back as 202.
unsigned char Widened(unsigned value, unsigned bits) {
  return static_cast<unsigned char>(value * 255 / ((1u << bits) - 1));
}

// RLE8 of the rows of indices, bottom row first: runs of two or more,
// literal stretches of three or more between them, an end-of-line code
// after each row and an end-of-picture code after the last.
Bytes BmpRle8(const Picture& picture) {
  uint32_t size = picture.size;
  Bytes codes;
  for (uint32_t y = 0; y < size; ++y) {
    const unsigned char* row = &picture.indices[static_cast<size_t>(y) * size];
    for (uint32_t x = 0; x < size;) {
      uint32_t run = 1;
      while (x + run < size && run < 255 && row[x + run] == row[x]) ++run;
      // After a 0 byte, the counts 0, 1 and 2 are escape codes in RLE8, so a literal stretch needs
      // at least three pixels. One or two pixels left at the end of a row are therefore written as
      // runs, even runs of one.
      if (run >= 2 || size - x < 3) {
        codes.insert(codes.end(), {static_cast<Byte>(run), row[x]});
        x += run;
        continue;
      }
      uint32_t count = 1;
      // The stretch grows until the next pixel would begin a pair of equals, which is left for a
      // run. The last pixel of the row has no neighbour to compare with and is taken in. Both caps
      // of 255 exist because a count is one byte.
      while (x + count < size && count < 255 &&
             (x + count + 1 >= size || row[x + count] != row[x + count + 1]))
        ++count;
      if (count < 3) count = std::min<uint32_t>(3, size - x);
      codes.insert(codes.end(), {0, static_cast<Byte>(count)});
      codes.insert(codes.end(), row + x, row + x + count);
      // RLE8 literal stretches are padded to an even number of bytes; without the padding a reader
      // would take the next code from the wrong byte.
      if (count % 2) codes.push_back(0);
      x += count;
    }
    codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

// The options API's kinds: 4-bit indices, 5-6-5 and V5 32-bit bit fields, RLE8.
Bytes EncodeBmpVariant(const FileKind& kind, const Picture& picture) {
  uint32_t size = picture.size;
  // Rows are rounded up to whole 32-bit words: 67 pixels of 4 bits are 268 bits, which take 9
  // words or 36 bytes.
  size_t stride = (static_cast<size_t>(size) * kind.variant + 31) / 32 * 4;
  Bytes palette;
  // Testing indexed first also keeps the shift from being evaluated for the 32-bit kind, where
  // shifting by 32 would be undefined.
  for (unsigned i = 0; kind.indexed && i < (1u << kind.variant); ++i) {
    const unsigned char* colour = TestPalette(i);
    palette.insert(palette.end(), {colour[2], colour[1], colour[0], 0});
  }
  // Empty rows mark the RLE8 kind: the loop below is skipped and BmpRle8 supplies the data
  // afterwards. For the other kinds the zero fill matters, since 4-bit pixels are ORed in and the
  // row padding is never written.
  Bytes rows(kind.compressed && kind.indexed ? 0 : stride * size, 0);
  for (uint32_t y = 0; y < size && !rows.empty(); ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      size_t i = static_cast<size_t>(y) * size + x;
      const unsigned char* rgba = &picture.rgba[4 * i];
      unsigned char* stored = &rows[y * stride];
      if (kind.variant == 4) {
        // The left pixel of each pair goes in the high four bits. Only the low four bits of the
        // index survive, which ExpectedPixels repeats with its mask of 15.
        stored[x / 2] |= static_cast<unsigned char>((picture.indices[i] & 15) << (x % 2 ? 0 : 4));
      } else if (kind.variant == 16) {
        // Red is in the top five bits, matching the masks given below. The colour 200, 100, 50
        // becomes 25, 25 and 6, packed as 0xCB26.
        uint32_t pixel =
            Quantised(rgba[0], 5) << 11 | Quantised(rgba[1], 6) << 5 | Quantised(rgba[2], 5);
        PutLe16(stored + 2 * x, pixel);
      } else {
        // Read as a little-endian 32-bit value, these bytes put alpha at the top and blue at the
        // bottom, as the masks below state.
        unsigned char bgra[4] = {rgba[2], rgba[1], rgba[0], rgba[3]};
        memcpy(stored + 4 * x, bgra, 4);
      }
    }
  }
  if (rows.empty()) rows = BmpRle8(picture);
  // Bit-field kinds get the 124-byte header and compression 3; palette kinds keep the 40-byte
  // header, with compression 1 for RLE8 and 0 for plain 4-bit rows.
  bool fields = !kind.indexed;
  return FileBytes(BmpFile{
      .infoSize = fields ? 124u : 40u,
      .width = static_cast<int32_t>(size),
      .height = static_cast<int32_t>(size),
      .bits = static_cast<uint16_t>(kind.variant),
      .compression = fields            ? 3u
                     : kind.compressed ? 1u
                                       : 0u,
      .imageSize = static_cast<uint32_t>(rows.size()),
      .coloursUsed = kind.indexed ? 1u << kind.variant : 0u,
      .masks = kind.variant == 16 ? std::array<uint32_t, 4>{0xf800, 0x7e0, 0x1f, 0}
                                  : std::array<uint32_t, 4>{0xff0000, 0xff00, 0xff, 0xff000000},
      .palette = palette,
      .rows = std::move(rows)});
}

Bytes EncodeBmp(const FileKind& kind, const Picture& picture) {
  // This must come first: the code below handles only plain 8, 24 and 32-bit rows, with a full
  // palette for 8 bits.
  if (OptionsApiOnly(kind)) return EncodeBmpVariant(kind, picture);
  uint32_t size = picture.size;
  uint32_t pixelBytes = kind.variant / 8;
  size_t stride = BmpRowBytes(size, kind.variant);
  Bytes palette = kind.grey ? GreyRamp(4) : Bytes();
  for (unsigned i = 0; kind.variant == 8 && !kind.grey && i < 256; ++i) {
    const unsigned char* colour = TestPalette(i);
    palette.insert(palette.end(), {colour[2], colour[1], colour[0], 0});
  }
  // Stored rows are bottom row first, as the picture is.
  Bytes rows(stride * size, 0);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      StoredPixel(kind, picture, static_cast<size_t>(y) * size + x,
                  &rows[y * stride + x * pixelBytes]);
  return FileBytes(BmpFile{.width = static_cast<int32_t>(size),
                           .height = static_cast<int32_t>(size),
                           .bits = static_cast<uint16_t>(kind.variant),
                           .imageSize = static_cast<uint32_t>(rows.size()),
                           .coloursUsed = kind.variant == 8 ? 256u : 0u,
                           .palette = palette,
                           .rows = std::move(rows)});
}

// The index of picture pixel i in a PCX file of fewer than 8 bits a
// plane: its low bits, one plane's worth of bits a plane.
unsigned PackedIndex(const FileKind& kind, const Picture& picture, size_t i) {
  // ExpectedPixels calls this too, so the file and the expected pixels drop the same bits. Four
  // planes of 1 bit and one plane of 4 bits both keep 4 bits, so index 0xB7 becomes 7.
  return picture.indices[i] & ((1u << (kind.bits * kind.variant)) - 1);
}

Bytes EncodePcx(const FileKind& kind, const Picture& picture) {
  uint32_t size = picture.size;
  uint32_t planes = kind.variant, bits = kind.bits;
  // A plane's line is rounded up to whole bytes and then to an even count: 67 pixels take 68 bytes
  // at 8 bits, and 10 bytes at 1 bit.
  uint32_t bytesPerLine = ((size * bits + 7) / 8 + 1) & ~1u;
  Bytes line(static_cast<size_t>(planes) * bytesPerLine, 0);
  Bytes data;
  // Scan lines are top row first.
  for (uint32_t s = 0; s < size; ++s) {
    size_t rowStart = static_cast<size_t>(size - 1 - s) * size;
    // The buffer is reused and pixels are ORed in, so bits of the previous line would otherwise
    // remain.
    std::fill(line.begin(), line.end(), 0);
    for (uint32_t x = 0; x < size; ++x)
      for (uint32_t p = 0; p < planes; ++p) {
        size_t i = rowStart + x;
        // The shift binds tighter than the mask: plane p receives the p-th group of bits, lowest
        // first. Index 10 over four 1-bit planes gives 0, 1, 0, 1. Planes of unindexed kinds hold
        // red, green, blue and, with a fourth, alpha.
        unsigned value = bits < 8 ? PackedIndex(kind, picture, i) >> (p * bits) & ((1u << bits) - 1)
                         : kind.indexed ? picture.indices[i]
                                        : picture.rgba[4 * i + p];
        // The leftmost pixel takes the highest bits of its byte. At 1 bit, pixel 10 lands in byte
        // 1 shifted left by 5; at 8 bits the shift is 0.
        line[p * bytesPerLine + x * bits / 8] |= value << (8 - bits - x * bits % 8);
      }
    // All planes of one line are encoded together, and each line separately, so no packet crosses
    // from one scan line to the next.
    Bytes packets = PcxRunLength(line);
    data.insert(data.end(), packets.begin(), packets.end());
  }
  Bytes colours;
  for (unsigned i = 0; i < 256; ++i)
    colours.insert(colours.end(), TestPalette(i), TestPalette(i) + 3);
  // Only 8-bit indices need the 256-colour trailer. The packed kinds reach at most 16 colours,
  // which fit in the 48 header bytes filled below.
  bool paletteBlock = kind.indexed && bits == 8;
  return FileBytes(PcxFile{.bitsPerPixel = static_cast<Byte>(bits),
                           .xMax = static_cast<uint16_t>(size - 1),
                           .yMax = static_cast<uint16_t>(size - 1),
                           .planes = static_cast<Byte>(planes),
                           .bytesPerLine = static_cast<int16_t>(bytesPerLine),
                           .paletteInfo = 1,
                           .data = std::move(data),
                           .trailer = paletteBlock ? PcxPaletteBlock(colours) : Bytes(),
                           .colours = Bytes(colours.begin(), colours.begin() + 48)});
}

Bytes EncodeTga(const FileKind& kind, const Picture& picture) {
  uint32_t size = picture.size;
  // For palette kinds bits is the size of a colour-map entry, so the pixel size comes from
  // indexBits instead. tga1-24-wide has 2-byte pixels and 3-byte map entries.
  size_t pixelBytes = kind.indexed ? kind.indexBits / 8 : kind.bits / 8;
  Bytes map;
  for (unsigned i = 0; kind.indexed && i < 256; ++i) {
    const unsigned char* colour = TestPalette(i);
    unsigned char entry[4] = {colour[2], colour[1], colour[0], colour[3]};
    map.insert(map.end(), entry, entry + kind.bits / 8);
  }
  Bytes row(size * pixelBytes);
  Bytes pixels;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x)
      StoredPixel(kind, picture, static_cast<size_t>(y) * size + x, &row[x * pixelBytes]);
    // Packets stay within a row, as most writers keep them.
    Bytes stored = kind.compressed ? TgaRunLength(row, pixelBytes) : row;
    pixels.insert(pixels.end(), stored.begin(), stored.end());
  }
  return FileBytes(
      TgaFile{.type = static_cast<Byte>(kind.variant),
              .mapLength = static_cast<uint16_t>(kind.indexed ? 256 : 0),
              .mapEntryBits = static_cast<Byte>(kind.indexed ? kind.bits : 0),
              .width = static_cast<uint16_t>(size),
              .height = static_cast<uint16_t>(size),
              .depth = static_cast<Byte>(pixelBytes * 8),
              // Bottom-left origin, with the alpha bits counted for 32-bit pixels
              // and grey with alpha.
              .descriptor = static_cast<Byte>(kind.bits == 32 || kind.components == 2 ? 8 : 0),
              .map = map,
              .pixels = std::move(pixels)});
}

// xorshift64: deterministic, and fast enough for 64 MiB of noise.
struct Noise {
  // The state must not be zero, since the shifts and XORs would then yield zero for ever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  unsigned char Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<unsigned char>(state >> 32);
  }
};

}  // namespace

// The index must be below 256, as it is not checked. The table is built on the first call and
// lives until the program ends, so the pointer stays valid.
const unsigned char* TestPalette(unsigned index) {
  static const auto palette = [] {
    std::vector<unsigned char> colours(4 * 256);
    for (unsigned i = 0; i < 256; ++i) {
      // Red and green add up to 255, an odd number, so they are never equal and no entry is grey.
      // Blue and alpha wrap at 256: entry 100 is 100, 155, 244, 45.
      colours[4 * i] = static_cast<unsigned char>(i);
      colours[4 * i + 1] = static_cast<unsigned char>(255 - i);
      colours[4 * i + 2] = static_cast<unsigned char>(i * 5);
      colours[4 * i + 3] = static_cast<unsigned char>(i * 3 + 1);
    }
    return colours;
  }();
  return &palette[4 * index];
}

Picture MakeSmoothPicture(uint32_t size) {
  // The 64-bit factor comes first so that the whole product is computed in 64 bits; in 32 bits, 4
  // * size * size would wrap to 0 at a size of 32768.
  Picture picture{size, Bytes(4ull * size * size), Bytes(1ull * size * size)};
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      size_t i = static_cast<size_t>(y) * size + x;
      // x stays below size, so the result is at most 255. At 1024 pixels wide, red changes every
      // four pixels.
      unsigned char red = static_cast<unsigned char>(x * 256ull / size);
      picture.rgba[4 * i] = red;
      picture.rgba[4 * i + 1] = static_cast<unsigned char>(y * 256ull / size);
      picture.rgba[4 * i + 2] = static_cast<unsigned char>((x + y) * 128ull / size);
      picture.rgba[4 * i + 3] = static_cast<unsigned char>(255 - red);
      // x + y is at most 2 * size - 2, which keeps this below 256 without wrapping. Equal indices
      // lie along diagonals.
      picture.indices[i] = static_cast<unsigned char>((x + y) * 128ull / size);
    }
  }
  return picture;
}

Picture MakeNoisePicture(uint32_t size) {
  Picture picture{size, Bytes(4ull * size * size), Bytes(1ull * size * size)};
  // A new generator starts from the same seed, so equal sizes give equal pictures. Colours and
  // indices draw on one stream, so swapping the two loops would change both.
  Noise noise;
  for (unsigned char& byte : picture.rgba) byte = noise.Next();
  for (unsigned char& byte : picture.indices) byte = noise.Next();
  return picture;
}

bool OptionsApiOnly(const FileKind& kind) {
  bool bmp = kind.container == Container::kBmp &&
             (kind.variant == 4 || kind.variant == 16 || kind.compressed);
  bool pcx = kind.container == Container::kPcx && kind.bits < 8;
  return bmp || pcx || kind.optionsApiOnly;
}

bool StoredAsDecoded(const FileKind& kind) {
  bool fiveSixFive = kind.container == Container::kBmp && kind.variant == 16;
  // Among indexed kinds only bmp8-grey passes, as its one-byte index is also its one-byte grey
  // value. Other palette kinds need a lookup, and 5-6-5 pixels need widening.
  return !kind.compressed && !fiveSixFive && (!kind.indexed || kind.components == 1);
}

uint64_t PixelDataOffset(const FileKind& kind) {
  switch (kind.container) {
    case Container::kBmp:
      return kBmpHeaderBytes + (kind.variant == 8 ? kBmpPaletteBytes : 0);
    case Container::kPcx:
      return kPcxHeaderBytes;
    case Container::kTga:
      // The colour map lies between the header and the pixels: 18 + 768 = 786 bytes with 24-bit
      // entries, 18 + 1024 = 1042 with 32-bit ones.
      return kTgaHeaderBytes + (kind.indexed ? 256 * kind.bits / 8 : 0);
  }
  return 0;
}

Bytes EncodeFile(const FileKind& kind, const Picture& picture) {
  switch (kind.container) {
    case Container::kBmp:
      return EncodeBmp(kind, picture);
    case Container::kPcx:
      return EncodePcx(kind, picture);
    case Container::kTga:
      return EncodeTga(kind, picture);
  }
  return Bytes();
}

Bytes ExpectedPixels(const FileKind& kind, const Picture& picture) {
  size_t count = static_cast<size_t>(picture.size) * picture.size;
  size_t components = kind.components;
  Bytes pixels(count * components);
  bool fiveSixFive = kind.container == Container::kBmp && kind.variant == 16;
  unsigned indexMask = kind.container == Container::kBmp && kind.variant == 4 ? 15 : 255;
  for (size_t i = 0; i < count; ++i) {
    if (kind.container == Container::kPcx && kind.bits < 8) {
      // This case comes first because these files hold only part of each index; the general path
      // below would look up the full 8 bits.
      unsigned index = PackedIndex(kind, picture, i);
      // One plane of 1 bit is black and white.
      if (components == 1)
        pixels[i] = static_cast<unsigned char>(index * 255);
      else
        memcpy(&pixels[i * components], TestPalette(index), components);
      continue;
    }
    // Grey is tested before indexed because bmp8-grey is both, and its index is the grey value
    // itself rather than an entry of TestPalette.
    const unsigned char* source = kind.grey      ? &picture.indices[i]
                                  : kind.indexed ? TestPalette(picture.indices[i] & indexMask)
                                                 : &picture.rgba[4 * i];
    // For grey the source points into the index plane, where the next byte belongs to the next
    // pixel. Only one byte may be copied, and alpha is fetched from the colours afterwards.
    memcpy(&pixels[i * components], source, kind.grey ? 1 : components);
    if (kind.grey && components == 2) pixels[2 * i + 1] = picture.rgba[4 * i + 3];
    // Overwrites the three copied channels with what survives 5-6-5 storage, working from the
    // source and not from the copy.
    for (unsigned c = 0; fiveSixFive && c < 3; ++c)
      pixels[i * components + c] = Widened(Quantised(source[c], c == 1 ? 6 : 5), c == 1 ? 6 : 5);
  }
  return pixels;
}

}  // namespace quorvane
