// DDS: the magic, DDS_HEADER, a DX10 header where the FourCC is "DX10",
// then for each layer and face its chain of levels.
#include "ContainerParse.h"

namespace quorvane::detail {
namespace {

// Colour in 32 bits whose fourth byte is padding: read as the format with
// alpha, the padding handed out as 255.
struct PaddedMasks {
  DdsMasks masks;
  TextureFormat format;
};
// Tried after the table's own rows. In the first form blue has the lowest byte, so the bytes lie
// blue, green, red, padding; in the second red comes first.
constexpr PaddedMasks kPaddedMasks[] = {
    {{32, kDdpfRgb, 0xFF0000, 0xFF00, 0xFF, 0}, TextureFormat::kB8G8R8A8},
    {{32, kDdpfRgb, 0xFF, 0xFF00, 0xFF0000, 0}, TextureFormat::kR8G8B8A8},
};
// DXGI B8G8R8X8: UNORM, TYPELESS, UNORM_SRGB.
constexpr uint32_t kDxgiB8G8R8X8 = 88, kDxgiB8G8R8X8Typeless = 92, kDxgiB8G8R8X8Srgb = 93;

// A FourCC flag settles the matter by name and the masks are not read; otherwise bit count, flags
// and masks must fit a row. `masks` points at the five words from the bit count on. On null the
// verdict is already filled in, unlike with Dx10Format, whose caller has to do it.
const FormatRow* LegacyFormat(uint32_t flags, uint32_t fourCC, const unsigned char* masks,
                              bool& padded, ParseVerdict& verdict) {
  int count;
  const FormatRow* rows = FormatRows(&count);
  if (flags & kDdpfFourCC) {
    // Other writers' names for the same blocks.
    if (fourCC == FourCC('B', 'C', '4', 'U')) fourCC = FourCC('A', 'T', 'I', '1');
    if (fourCC == FourCC('B', 'C', '5', 'U')) fourCC = FourCC('A', 'T', 'I', '2');
    for (int i = 0; i < count; ++i)
      if (rows[i].fourCC == fourCC) return &rows[i];
    // The name is for the message: the lowest byte is the first letter, so 0x31545844 reads
    // "DXT1". Bytes outside printable ASCII become '?', whether char is signed or not.
    char name[5] = {};
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>(fourCC >> (8 * i));
      name[i] = c >= 32 && c < 127 ? c : '?';
    }
    Refuse(verdict, ContainerStatus::kUnsupported, 84, "pixel format FourCC \"%s\" (0x%08x)", name,
           fourCC);
    return nullptr;
  }
  uint32_t bits = Load32(masks), red = Load32(masks + 4), green = Load32(masks + 8),
           blue = Load32(masks + 12), alpha = Load32(masks + 16);
  // Just these three flags take part in the match. Others a writer may set are passed over, though
  // the message shows them all.
  uint32_t kinds = flags & (kDdpfRgb | kDdpfLuminance | kDdpfAlphaPixels);
  for (int i = 0; i < count; ++i) {
    // Rows with no masks have bits 0 and are skipped. Luminance is described by the red mask
    // alone, so green and blue are not compared there, and the alpha mask counts where the flags
    // announce alpha.
    const DdsMasks& m = rows[i].masks;
    if (m.bits != 0 && m.bits == bits && m.flags == kinds && m.red == red &&
        (m.flags & kDdpfLuminance || (m.green == green && m.blue == blue)) &&
        (!(m.flags & kDdpfAlphaPixels) || m.alpha == alpha))
      return &rows[i];
  }
  // Reached by 32-bit colour without the alpha flag, which fits no row that has the flag. The
  // alpha mask is not compared here.
  for (const PaddedMasks& form : kPaddedMasks) {
    const DdsMasks& m = form.masks;
    if (m.bits == bits && m.flags == kinds && m.red == red && m.green == green && m.blue == blue) {
      // Tells the reader of the pixels to replace the fourth byte, as the row returned has a real
      // alpha channel.
      padded = true;
      return RowOf(form.format);
    }
  }
  Refuse(verdict, ContainerStatus::kUnsupported, 80,
         "pixel format flags 0x%x, %u bits, masks 0x%x 0x%x 0x%x 0x%x", flags, bits, red, green,
         blue, alpha);
  return nullptr;
}

const FormatRow* Dx10Format(uint32_t dxgi, bool& srgb, bool& padded) {
  // These three share the row of B8G8R8A8 and differ from it by `padded`. The typeless one counts
  // as linear, since just the sRGB name sets `srgb`.
  if (dxgi == kDxgiB8G8R8X8 || dxgi == kDxgiB8G8R8X8Typeless || dxgi == kDxgiB8G8R8X8Srgb) {
    padded = true;
    srgb = dxgi == kDxgiB8G8R8X8Srgb;
    return RowOf(TextureFormat::kB8G8R8A8);
  }
  // The typeless names of the blocks read as their unsigned ones.
  static const uint32_t kTypeless[][2] = {{70, 71}, {73, 74}, {76, 77}, {79, 80},
                                          {82, 83}, {97, 98}, {27, 28}, {90, 87}};
  // No second number of a pair is also a first, so going on after a hit cannot change the format
  // again.
  for (const auto& pair : kTypeless)
    if (dxgi == pair[0]) dxgi = pair[1];
  return RowNamed(&FormatRow::dxgi, &FormatRow::dxgiSrgb, dxgi, srgb);
}

}  // namespace

// Facts are filled in as the header is read, then the layout is worked out from them. A DDS file
// keeps all levels of one image together, so the step from image to image is the length of a whole
// chain and is the same at each level.
bool ParseDds(const unsigned char* file, uint64_t size, ContainerLayout& layout,
              ParseVerdict& verdict) {
  ContainerFacts& facts = layout.facts;
  if (!StartHeader(facts, "DDS", size, kDdsHeaderBytes, verdict)) return false;
  // The header's own size leaves out the 4 bytes of magic before it: 128 - 4.
  if (Load32(file + 4) != 124)
    return Refuse(verdict, ContainerStatus::kDamaged, 4, "header size %u, not 124",
                  Load32(file + 4));
  facts.height = Load32(file + 12);
  facts.width = Load32(file + 16);
  uint32_t depth = Load32(file + 24), mipMaps = Load32(file + 28);
  uint32_t pfFlags = Load32(file + 80);
  facts.fourCC = Load32(file + 84);
  uint32_t caps2 = Load32(file + 112);
  // A count of 0 means one level. The cap at 64 keeps the cast to int from turning negative;
  // CheckSize gets the count as stored and refuses anything so large.
  facts.levels = mipMaps == 0 ? 1 : static_cast<int>(mipMaps > 64 ? 64 : mipMaps);
  facts.layers = 1;
  facts.faces = 1;
  if (!CheckSize(facts.width, facts.height, mipMaps == 0 ? 1 : mipMaps, 16, 28, verdict))
    return false;
  uint64_t dataStart = kDdsHeaderBytes;
  const FormatRow* row;
  const char* header = "DDS";
  if ((pfFlags & kDdpfFourCC) && facts.fourCC == FourCC('D', 'X', '1', '0')) {
    header = "DDS DX10";
    // StartHeader vouched for the first 128 bytes, not for these 20.
    if (size < kDdsHeaderBytes + kDx10HeaderBytes)
      return Refuse(verdict, ContainerStatus::kDamaged, size,
                    "the file ends inside its DX10 header (%llu of 148 bytes)",
                    static_cast<unsigned long long>(size));
    const unsigned char* dx10 = file + kDdsHeaderBytes;
    facts.dxgiFormat = Load32(dx10);
    uint32_t dimension = Load32(dx10 + 4), misc = Load32(dx10 + 8), arraySize = Load32(dx10 + 12);
    row = Dx10Format(facts.dxgiFormat, facts.srgb, layout.paddedAlpha);
    if (!row)
      return Refuse(verdict, ContainerStatus::kUnsupported, 128, "DXGI format %u",
                    facts.dxgiFormat);
    if (dimension == kDx10Texture3D)
      return Refuse(verdict, ContainerStatus::kUnsupported, 132, "a volume texture");
    if (dimension != kDx10Texture2D && dimension != kDx10Texture1D)
      return Refuse(verdict, ContainerStatus::kDamaged, 132, "resource dimension %u", dimension);
    if (arraySize == 0) return Refuse(verdict, ContainerStatus::kDamaged, 140, "array size 0");
    // With a DX10 header even one layer counts as an array.
    facts.array = true;
    facts.layers = arraySize > 0x7fffffff ? 0x7fffffff : static_cast<int>(arraySize);
    // The array size counts whole cubes, so 2 with this flag makes 12 images.
    if (misc & kDx10MiscTextureCube) facts.faces = 6;
    dataStart += kDx10HeaderBytes;
  } else {
    row = LegacyFormat(pfFlags, facts.fourCC, file + 88, layout.paddedAlpha, verdict);
    if (!row) return false;
    if (caps2 & kDdsCaps2Volume)
      return Refuse(verdict, ContainerStatus::kUnsupported, 112, "a volume texture (depth %u)",
                    depth);
    if (caps2 & kDdsCaps2Cubemap) {
      // All six face bits must be set as well as the cube bit, because the layout below counts on
      // six chains.
      if ((caps2 & kDdsCaps2AllFaces) != kDdsCaps2AllFaces)
        return Refuse(verdict, ContainerStatus::kUnsupported, 112,
                      "a cube map of fewer than six faces (caps2 0x%x)", caps2);
      facts.faces = 6;
    }
  }
  facts.format = row->format;
  // DDS has one BC1, whose three-colour blocks may be transparent.
  facts.bc1Alpha = facts.format == TextureFormat::kBC1;
  if (facts.faces == 6 && facts.width != facts.height)
    return Refuse(verdict, ContainerStatus::kDamaged, 12, "a cube map of %u x %u, not square",
                  facts.width, facts.height);
  facts.rows = TextureRows::kTopFirst;
  // Waits until format, sRGB, levels and shape are final, since the text is made from them.
  DescribeVariant(facts, header, layout.paddedAlpha ? " (stored with no alpha)" : "");

  uint64_t levelBytes[kMaxContainerLevels], chain = 0;
  if (!LevelBytes(facts, levelBytes, verdict)) return false;
  // At least 1, so the divisions by it are sound. LevelBytes gives a level's bytes for all images,
  // and dividing gives back one image's exactly.
  uint64_t images = uint64_t(facts.layers) * facts.faces;
  for (int level = 0; level < facts.levels; ++level) {
    uint64_t image = levelBytes[level] / images;
    // Offsets are those of image 0. An 8 x 4 BC1 file with 4 levels and no DX10 header has levels
    // of 16, 8, 8 and 8 bytes, starting at 128, 144, 152 and 160, and a chain of 40.
    layout.levelStart[level] = dataStart + chain;
    layout.rowStride[level] = image / BlockRows(*row, LevelSize(facts.height, level));
    chain += image;
  }
  uint64_t total;
  // The subtraction cannot wrap, as the header checks proved that the file reaches dataStart.
  // Bytes left over after the images are accepted.
  if (__builtin_mul_overflow(chain, images, &total) || total > size - dataStart)
    return Refuse(verdict, ContainerStatus::kDamaged, dataStart,
                  "the images need %llu x %llu bytes, the file holds %llu after its header",
                  static_cast<unsigned long long>(images), static_cast<unsigned long long>(chain),
                  static_cast<unsigned long long>(size - dataStart));
  // Needs a loop of its own: the chain's length is known once every level has been added.
  for (int level = 0; level < facts.levels; ++level) layout.imageStep[level] = chain;
  return true;
}

}  // namespace quorvane::detail
