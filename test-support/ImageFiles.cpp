/*
 * Builds BMP, PCX and TGA files in memory. Each FileBytes overload fills a zeroed header at fixed
 * offsets, little-endian, then joins on the variable parts in stored order. The run-length and
 * palette helpers make such parts, so they run before FileBytes, while TgaWithExtension appends to
 * a finished file. Header values go in without validation, and only WriteBytes touches the disk.
 */
#include "ImageFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorvane {

Bytes Repeat(const Bytes& piece, size_t times) {
  Bytes repeated;
  repeated.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) repeated.insert(repeated.end(), piece.begin(), piece.end());
  return repeated;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  // An empty vector's data may be null, which fwrite may not be given.
  bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may be written, and fail, only there.
  return fclose(file) == 0 && written;
}

Bytes FileBytes(const BmpFile& bmp) {
  // The fields up to offset 49 are written whatever infoSize says, so the buffer never falls below
  // 54 bytes: an infoSize of 16 still gives 54, and 124 gives 138.
  Bytes header(14 + std::max<uint32_t>(bmp.infoSize, 40), 0);
  size_t rowsAt = header.size() + bmp.palette.size() + bmp.gap.size();
  std::copy(bmp.signature.begin(), bmp.signature.end(), header.begin());
  PutLe32(&header[2], bmp.fileSize.value_or(rowsAt + bmp.rows.size()));
  PutLe32(&header[10], bmp.dataOffset.value_or(rowsAt));
  PutLe32(&header[14], bmp.infoSize);
  PutLe32(&header[18], static_cast<uint32_t>(bmp.width));
  PutLe32(&header[22], static_cast<uint32_t>(bmp.height));
  PutLe16(&header[26], bmp.planes);
  PutLe16(&header[28], bmp.bits);
  PutLe32(&header[30], bmp.compression);
  PutLe32(&header[34], bmp.imageSize);
  PutLe32(&header[38], static_cast<uint32_t>(bmp.xPixelsPerMetre));
  PutLe32(&header[42], static_cast<uint32_t>(bmp.yPixelsPerMetre));
  PutLe32(&header[46], bmp.coloursUsed);
  // A mask is written only if it ends within the declared info header: 40 admits none, 52 the
  // first three and 56 all four. This also keeps the writes inside the buffer.
  for (size_t m = 0; m < 4 && 40 + 4 * m + 4 <= bmp.infoSize; ++m)
    PutLe32(&header[54 + 4 * m], bmp.masks[m]);
  return Join(header, bmp.palette, bmp.gap, bmp.rows);
}

Bytes FileBytes(const Os2BmpFile& bmp) {
  Bytes header(26, 0);
  header[0] = 'B';
  header[1] = 'M';
  size_t rowsAt = header.size() + bmp.palette.size();
  PutLe32(&header[2], static_cast<uint32_t>(rowsAt + bmp.rows.size()));
  PutLe32(&header[10], static_cast<uint32_t>(rowsAt));
  PutLe32(&header[14], 12);
  PutLe16(&header[18], bmp.width);
  PutLe16(&header[20], bmp.height);
  PutLe16(&header[22], 1);
  PutLe16(&header[24], bmp.bits);
  return Join(header, bmp.palette, bmp.rows);
}

Bytes LeWords(const std::vector<uint32_t>& words) {
  Bytes bytes(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) PutLe32(&bytes[4 * i], words[i]);
  return bytes;
}

size_t BmpRowBytes(int32_t width, unsigned bits) {
  // Rounds up to a multiple of 4: three 24-bit pixels take 9 bytes, and 9 + 3 with the low two
  // bits cleared gives 12.
  return (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
}

Bytes FileBytes(const PcxFile& pcx) {
  Bytes header(128, 0);
  header[0] = pcx.manufacturer;
  header[1] = pcx.version;
  header[2] = pcx.encoding;
  header[3] = pcx.bitsPerPixel;
  PutLe16(&header[4], pcx.xMin);
  PutLe16(&header[6], pcx.yMin);
  PutLe16(&header[8], pcx.xMax);
  PutLe16(&header[10], pcx.yMax);
  PutLe16(&header[12], pcx.hDpi);
  PutLe16(&header[14], pcx.vDpi);
  std::copy_n(pcx.colours.begin(), std::min<size_t>(pcx.colours.size(), 48), &header[16]);
  header[65] = pcx.planes;
  PutLe16(&header[66], static_cast<uint16_t>(pcx.bytesPerLine));
  PutLe16(&header[68], pcx.paletteInfo);
  return Join(header, pcx.data, pcx.trailer);
}

Bytes PcxRunLength(const Bytes& line) {
  Bytes packets;
  for (size_t i = 0; i < line.size();) {
    size_t run = 1;
    while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
    // The count shares its byte with the two top bits that mark it, hence the limit of 63. A lone
    // byte of 0xC0 or more would itself read as a count, so it gets one too: 5, 5, 5, 0xC4 becomes
    // 0xC3, 5, 0xC1, 0xC4.
    if (run > 1 || line[i] >= 0xC0) packets.push_back(static_cast<Byte>(0xC0 | run));
    packets.push_back(line[i]);
    i += run;
  }
  return packets;
}

Bytes PcxPaletteBlock(const Bytes& colours) {
  const Bytes marker = {12};
  return Join(marker, colours);
}

Bytes FileBytes(const TgaFile& tga) {
  Bytes header(18, 0);
  header[0] = tga.idLength.value_or(tga.id.size());
  header[1] = tga.mapType.value_or(tga.mapLength != 0);
  header[2] = tga.type;
  PutLe16(&header[3], tga.mapFirst);
  PutLe16(&header[5], tga.mapLength);
  header[7] = tga.mapEntryBits;
  PutLe16(&header[12], tga.width);
  PutLe16(&header[14], tga.height);
  header[16] = tga.depth;
  header[17] = tga.descriptor;
  return Join(header, tga.id, tga.map, tga.pixels);
}

Bytes TgaExtensionArea(Byte attributesType) {
  Bytes area(495, 0);
  PutLe16(&area[0], 495);
  area[494] = attributesType;
  return area;
}

Bytes TgaFooter(uint32_t extensionOffset) {
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating null, which belongs to the signature, so the footer is 8 + 18 =
  // 26 bytes.
  Bytes footer(8 + sizeof signature, 0);
  PutLe32(&footer[0], extensionOffset);
  memcpy(&footer[8], signature, sizeof signature);
  return footer;
}

Bytes TgaWithExtension(const Bytes& file, Byte attributesType) {
  return Join(file, TgaExtensionArea(attributesType),
              TgaFooter(static_cast<uint32_t>(file.size())));
}

Bytes TgaRunLength(const Bytes& pixels, size_t pixelBytes) {
  size_t count = pixels.size() / pixelBytes;
  auto same = [&](size_t a, size_t b) {
    return std::equal(pixels.begin() + a * pixelBytes, pixels.begin() + (a + 1) * pixelBytes,
                      pixels.begin() + b * pixelBytes);
  };
  Bytes packets;
  auto append = [&](size_t first, size_t n) {
    packets.insert(packets.end(), pixels.begin() + first * pixelBytes,
                   pixels.begin() + (first + n) * pixelBytes);
  };
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run > 1) {
      packets.push_back(static_cast<Byte>(0x80 | (run - 1)));
      append(i, 1);
      i += run;
      continue;
    }
    size_t raw = 1;
    // Pixel i is known to differ from its successor, so the stretch starts at one and stops before
    // a pixel that begins a run. A, B, C, C gives the raw packet 1, A, B and then the run packet
    // 0x81, C.
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
      ++raw;
    packets.push_back(static_cast<Byte>(raw - 1));
    append(i, raw);
    i += raw;
  }
  return packets;
}

Bytes GreyRamp(size_t entryBytes) {
  Bytes ramp;
  for (unsigned i = 0; i < 256; ++i) {
    ramp.insert(ramp.end(), 3, static_cast<Byte>(i));
    // entryBytes must be at least 3, since the unsigned difference would wrap below that.
    ramp.insert(ramp.end(), entryBytes - 3, 0);
  }
  return ramp;
}

}  // namespace quorvane
