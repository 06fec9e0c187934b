#ifndef QUORVANE_CONTAINER_CONTAINERFORMATS_H
#define QUORVANE_CONTAINER_CONTAINERFORMATS_H

#include <quorvane/TextureContainer.h>

#include <cstdint>

namespace quorvane::detail {

// One sample of a KTX2 data format descriptor: where a channel lies in a
// block or pixel.
struct DfdSample {
  uint16_t bitOffset;
  uint8_t bitLength;  // the bits, less one, as stored
  uint8_t channel;
};

// A DDS pixel format by masks: bit count, DDPF flags, red, green, blue
// and alpha masks.
struct DdsMasks {
  uint32_t bits, flags, red, green, blue, alpha;
};

// Everything each container calls a format, in one row; 0 where it has no
// name for it.
struct FormatRow {
  TextureFormat format;
  const char* name;
  int blockSize;  // 4 or 1
  int unitBytes;  // a block's or a pixel's
  int components;
  BlockFormat decoder;  // kAutomatic where DecodeBlocks has none
  uint32_t dxgi, dxgiSrgb;
  uint32_t fourCC;  // the legacy DDS header's
  DdsMasks masks;   // the legacy DDS header's, bits 0 where none
  uint32_t vk, vkSrgb;
  uint32_t glFormat;  // 0 for the compressed ones
  uint32_t glInternal, glInternalSrgb;
  uint8_t dfdModel;
  int samples;
  DfdSample sample[4];
  const char* swizzle;  // KTX2's KTXswizzle for formats Vulkan has no name for
};

// The row of a format; null for kUnknown or a value no enumerator holds.
const FormatRow* RowOf(TextureFormat format);
// Every row, for the readers' look-ups.
const FormatRow* FormatRows(int* count);
// The row whose `plain` or `srgbName` name is `value` (never 0), setting
// `srgb` for the latter; null for none.
const FormatRow* RowNamed(uint32_t FormatRow::*plain, uint32_t FormatRow::*srgbName, uint32_t value,
                          bool& srgb);

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// DDS header fields.
constexpr uint32_t kDdsMagic = FourCC('D', 'D', 'S', ' ');
constexpr uint32_t kDdsHeaderBytes = 128;  // the magic and DDS_HEADER
constexpr uint32_t kDx10HeaderBytes = 20;
constexpr uint32_t kDdsdCaps = 0x1, kDdsdHeight = 0x2, kDdsdWidth = 0x4, kDdsdPitch = 0x8,
                   kDdsdPixelFormat = 0x1000, kDdsdMipMapCount = 0x20000, kDdsdLinearSize = 0x80000;
constexpr uint32_t kDdpfAlphaPixels = 0x1, kDdpfAlpha = 0x2, kDdpfFourCC = 0x4, kDdpfRgb = 0x40,
                   kDdpfYuv = 0x200, kDdpfLuminance = 0x20000;
constexpr uint32_t kDdsCapsComplex = 0x8, kDdsCapsTexture = 0x1000, kDdsCapsMipMap = 0x400000;
constexpr uint32_t kDdsCaps2Cubemap = 0x200, kDdsCaps2AllFaces = 0xFC00, kDdsCaps2Volume = 0x200000;
constexpr uint32_t kDx10Texture1D = 2, kDx10Texture2D = 3, kDx10Texture3D = 4,
                   kDx10MiscTextureCube = 0x4;

// KTX and KTX2 header fields.
constexpr unsigned char kKtx2Identifier[12] = {0xAB, 'K',  'T',  'X',  ' ',  '2',
                                               '0',  0xBB, '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kKtx1Identifier[12] = {0xAB, 'K',  'T',  'X',  ' ',  '1',
                                               '1',  0xBB, '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kKtx2HeaderBytes = 80, kKtx2LevelEntryBytes = 24;
constexpr uint32_t kKtx1HeaderBytes = 64, kKtx1Endianness = 0x04030201;
constexpr uint32_t kKtx2SchemeNone = 0, kKtx2SchemeBasisLz = 1, kKtx2SchemeZstd = 2,
                   kKtx2SchemeZlib = 3;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint8_t kDfdModelRgbsda = 1, kDfdPrimariesBt709 = 1, kDfdTransferLinear = 1,
                  kDfdTransferSrgb = 2, kDfdChannelAlpha = 15, kDfdLinearQualifier = 0x10;
constexpr uint32_t kDfdBasicBlockBytes = 24, kDfdSampleBytes = 16;

}  // namespace quorvane::detail

#endif
