// Each input through the options API under many options, which must agree
// with one another and with the classic API: the components forced, against
// the stored ones converted here; the rows top first, against them
// flipped; the header alone; the caller's buffer, and one a byte short;
// the caller's allocator, and one that fails; the bytes as an open file;
// premultiplied alpha, against
// the straight one multiplied here; only the classic API's variants, against
// the classic API itself; limits just below the picture; and every message.
// The first byte picks the name as the choice target's does (its corpus is
// this target's) and, above that, how the reader is chosen and the
// components of the second round of options.
#include <quorvane/ImageDecode.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "FuzzHarness.h"

namespace quorvane {
namespace {

const ReaderChoice kChoices[] = {ReaderChoice::kByNameOrContent, ReaderChoice::kByName,
                                 ReaderChoice::kByContent, ReaderChoice::kNamed};

// The bytes after the first, their name, and the options the first byte
// picks: the name by its low bits, the reader choice above them and the
// components of the second round of options above that.
struct Input {
  const unsigned char* bytes;
  size_t size;
  const char* name;
  std::string format;  // the name without its dot, for ReaderChoice::kNamed
  ImageOptions options;
  int otherComponents;

  Input(const uint8_t* data, size_t total) : bytes(data + 1), size(total - 1) {
    size_t names = ChoiceNames().size();
    name = ChoiceName(data[0]);
    format = name[0] == '.' ? name + 1 : name;
    options.reader = kChoices[data[0] / names % std::size(kChoices)];
    options.maxBytes = kPictureLimit;
    options.format = format.c_str();
    otherComponents = static_cast<int>(data[0] / names / std::size(kChoices) % 5);
  }

  ImageSource Source() const { return ImageSource::Memory(bytes, size, name); }
};

// A result whose pixels came from malloc, freed when it goes.
struct Decoded {
  ImageResult result;
  explicit Decoded(const ImageResult& decoded) : result(decoded) {}
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() { free(result.pixels); }
};

// What every result must hold, whatever the options: pixels exactly when
// loaded, of the size told, unless only the header was read; a message
// exactly when not kLoaded, starting with the name.
void CheckResult(const ImageResult& result, const char* name, bool headerOnly = false) {
  Expect((result.status == ImageStatus::kLoaded) == (result.message[0] == '\0'),
         "a message on kLoaded, or none on another status");
  size_t length = strlen(name);
  if (result.status != ImageStatus::kLoaded)
    Expect(strncmp(result.message, name, length) == 0 && result.message[length] == ':',
           "a message that does not start with the name");
  Expect(result.Loaded() == (result.pixels != nullptr) || (headerOnly && !result.pixels),
         "pixels without success or none with it");
  if (!result.Loaded()) return;
  // A PCX hands out a byte for each of its planes, up to 255 of them.
  Expect(result.width >= 0 && result.height >= 0 && result.components >= 1,
         "a loaded picture of a negative size or of no components");
  Expect(result.bytes == static_cast<uint64_t>(result.width) * result.height * result.components,
         "bytes that are not width x height x components");
  Expect(result.bytes <= detail::kMaxPictureBytes, "a picture over the size limit");
  if (!headerOnly)
    Expect((result.status == ImageStatus::kCutShort) ==
               (result.missingBytes > 0 && result.missingBytes <= result.bytes),
           "missing bytes that do not go with the status");
}

// Whether two results are the same picture, or the same failure.
bool SamePicture(const ImageResult& a, const ImageResult& b) {
  if (a.status != b.status) return false;
  if (!a.Loaded()) return true;
  return a.width == b.width && a.height == b.height && a.components == b.components &&
         a.bytes == b.bytes && a.missingBytes == b.missingBytes &&
         memcmp(a.pixels, b.pixels, a.bytes) == 0;
}

bool SameBytes(const ImageResult& result, const std::vector<unsigned char>& expected) {
  return result.bytes == expected.size() &&
         (expected.empty() || memcmp(result.pixels, expected.data(), result.bytes) == 0);
}

// Whether the file stores alpha: in the last of 2 components, the fourth
// of 4 or more.
bool StoresAlpha(const ImageResult& stored) { return stored.facts.alpha != AlphaVerdict::kNone; }

// The stored picture at `to` components, by the rules ImageDecode.h
// gives: grey is the luma of the colours with Pillow's rounding, alpha 255
// where the file has none and dropped where there is no place for it.
std::vector<unsigned char> ConvertedReference(const ImageResult& stored, int to) {
  int from = stored.components;
  bool alpha = StoresAlpha(stored);
  uint64_t count = static_cast<uint64_t>(stored.width) * stored.height;
  std::vector<unsigned char> out(count * to);
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* p = stored.pixels + i * from;
    bool colour = from >= 3;
    unsigned r = p[0], g = colour ? p[1] : p[0], b = colour ? p[2] : p[0];
    unsigned a = alpha ? p[colour ? 3 : 1] : 255;
    unsigned char* q = &out[i * to];
    if (to <= 2) {
      q[0] = static_cast<unsigned char>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
    } else {
      q[0] = static_cast<unsigned char>(r);
      q[1] = static_cast<unsigned char>(g);
      q[2] = static_cast<unsigned char>(b);
    }
    if (to == 2 || to == 4) q[to - 1] = static_cast<unsigned char>(a);
  }
  return out;
}

// The picture's colours multiplied by its alpha, where it stores one.
std::vector<unsigned char> PremultipliedReference(const ImageResult& straight) {
  std::vector<unsigned char> out(straight.pixels, straight.pixels + straight.bytes);
  int components = straight.components;
  if (!StoresAlpha(straight) || (components != 2 && components != 4)) return out;
  for (size_t i = 0; i < out.size(); i += components) {
    unsigned a = out[i + components - 1];
    for (int c = 0; c < components - 1; ++c)
      out[i + c] = static_cast<unsigned char>((out[i + c] * a + 127) / 255);
  }
  return out;
}

std::vector<unsigned char> FlippedRows(const ImageResult& picture) {
  size_t rowBytes = static_cast<size_t>(picture.width) * picture.components;
  std::vector<unsigned char> out(picture.bytes);
  if (out.empty()) return out;
  for (int y = 0; y < picture.height; ++y)
    memcpy(&out[y * rowBytes], picture.pixels + (picture.height - 1 - y) * rowBytes, rowBytes);
  return out;
}

bool AllBytesAre(const unsigned char* bytes, size_t size, unsigned char value) {
  return size == 0 || (bytes[0] == value && memcmp(bytes, bytes + 1, size - 1) == 0);
}

// The form alpha is stored in, so that forcing components changes nothing
// but the components.
AlphaForm StoredAlphaForm(const ImageResult& stored) {
  return stored.facts.alpha == AlphaVerdict::kPremultiplied ? AlphaForm::kPremultiplied
                                                            : AlphaForm::kStraight;
}

void CheckComponents(const Input& input, const ImageResult& limited, int to) {
  // The limit bounds the picture handed out: one over it as stored may
  // fit it converted to fewer bytes, against the stored one under the
  // library's limit alone.
  ImageOptions whole = input.options;
  whole.maxBytes = detail::kMaxPictureBytes;
  bool overAsStored = limited.status == ImageStatus::kTooLarge &&
                      static_cast<uint64_t>(limited.width) * limited.height * to <= kPictureLimit;
  Decoded unlimited(overAsStored ? ReadImage(input.Source(), whole) : ImageResult{});
  const ImageResult& stored = overAsStored ? unlimited.result : limited;
  ImageOptions options = input.options;
  options.components = to;
  options.alpha = StoredAlphaForm(stored);
  Decoded forced(ReadImage(input.Source(), options));
  CheckResult(forced.result, input.name);
  if (!stored.Loaded()) {
    Expect(forced.result.status == stored.status, "forced components fail otherwise than stored");
    return;
  }
  uint64_t bytes = static_cast<uint64_t>(stored.width) * stored.height * to;
  if (bytes > kPictureLimit) {
    Expect(forced.result.status == ImageStatus::kTooLarge,
           "forced components over the limit are not kTooLarge");
    return;
  }
  const ImageResult& result = forced.result;
  Expect(result.status == stored.status && result.width == stored.width &&
             result.height == stored.height && result.components == to,
         "forced components change the status or the size");
  Expect(result.missingBytes == stored.missingBytes / stored.components * to,
         "forced components miss other bytes");
  Expect(SameBytes(result, ConvertedReference(stored, to)),
         "forced components differ from the stored ones converted");
}

void CheckRowOrder(const Input& input, const ImageResult& stored) {
  ImageOptions options = input.options;
  options.rows = RowOrder::kTopFirst;
  Decoded topFirst(ReadImage(input.Source(), options));
  CheckResult(topFirst.result, input.name);
  Expect(topFirst.result.status == stored.status, "top first fails otherwise than bottom first");
  if (!stored.Loaded()) return;
  Expect(topFirst.result.width == stored.width && topFirst.result.height == stored.height &&
             topFirst.result.components == stored.components &&
             topFirst.result.missingBytes == stored.missingBytes,
         "top first changes the size");
  Expect(SameBytes(topFirst.result, FlippedRows(stored)), "top first is not bottom first flipped");
}

void CheckPremultiplied(const Input& input, const ImageResult& stored) {
  ImageOptions options = input.options;
  options.alpha = AlphaForm::kPremultiplied;
  Decoded premultiplied(ReadImage(input.Source(), options));
  CheckResult(premultiplied.result, input.name);
  Expect(premultiplied.result.status == stored.status,
         "premultiplied fails otherwise than straight");
  if (!stored.Loaded()) return;
  Expect(premultiplied.result.components == stored.components &&
             premultiplied.result.missingBytes == stored.missingBytes,
         "premultiplied changes the size");
  bool multiplied = stored.facts.alpha != AlphaVerdict::kPremultiplied;
  Expect(SameBytes(premultiplied.result,
                   multiplied
                       ? PremultipliedReference(stored)
                       : std::vector<unsigned char>(stored.pixels, stored.pixels + stored.bytes)),
         "premultiplied is not straight multiplied");
}

// The reader the options choose, as ImageDecode.h says they do.
const detail::Format* ChosenFormat(const Input& input) {
  const detail::Format* byName = detail::FormatOfName(input.name);
  const unsigned char* tail = input.size >= 26 ? input.bytes + input.size - 26 : nullptr;
  // By the row's name: "JPEG" ends in no suffix.
  const detail::Format* byContent =
      detail::FormatNamed(ImageFormatOfContent(input.bytes, input.size, tail));
  std::string named = input.format;
  for (char& c : named) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  switch (input.options.reader) {
    case ReaderChoice::kByNameOrContent:
      return byName ? byName : byContent;
    case ReaderChoice::kByName:
      return byName;
    case ReaderChoice::kByContent:
      return byContent;
    case ReaderChoice::kNamed:
      return detail::FormatWithSuffix(named);
  }
  return nullptr;
}

// The options API asked for only the classic API's variants against the
// classic API by the reader the options choose.
void CheckClassic(const Input& input, const ImageResult& stored) {
  ImageOptions options = input.options;
  options.variants = Variants::kClassic;
  Decoded second(ReadImage(input.Source(), options));
  CheckResult(second.result, input.name);
  const detail::Format* format = ChosenFormat(input);
  if (!format) {
    Expect(second.result.status ==
               (input.size == 0 ? ImageStatus::kDamaged : ImageStatus::kNotThisFormat),
           "a reader chosen where none should be");
    Expect(stored.status == second.result.status, "a reader chosen for every variant only");
    return;
  }
  if (!format->fromMemory) {
    // Or not of the format at all, where the bytes start as another's;
    // an empty input is damaged before any reader is asked.
    ImageStatus status = second.result.status;
    Expect(input.size == 0 ? status == ImageStatus::kDamaged
                           : status == ImageStatus::kUnsupportedVariant ||
                                 status == ImageStatus::kNotThisFormat,
           "a format the classic API does not take read as one of its variants");
    return;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  int ok = format->fromMemory(input.bytes, input.size, input.name, &pixels, &width, &height,
                              &components);
  std::unique_ptr<unsigned char, decltype(&free)> first(ok ? pixels : nullptr, free);
  uint64_t bytes = ok ? static_cast<uint64_t>(width) * height * components : 0;
  if (bytes > kPictureLimit) {
    Expect(second.result.status == ImageStatus::kTooLarge,
           "a classic API's picture over the limit asked is not kTooLarge");
    return;
  }
  Expect(ok == second.result.Loaded(), "the ways in differ in success");
  if (ok) {
    const ImageResult& result = second.result;
    Expect(result.width == width && result.height == height && result.components == components,
           "the ways in differ in size");
    Expect(memcmp(result.pixels, pixels, result.bytes) == 0, "the ways in differ in pixels");
    Expect(result.facts.classicReadersTake, "the classic API takes what the facts say it does not");
  }
  // Every variant may read otherwise what the classic API takes: a TGA's
  // right-to-left rows, attribute bit and extension area, which the classic
  // API passes over.
}

// The same bytes as an open file: the same outcome, message and all.
void CheckFile(const Input& input, const ImageResult& fromMemory) {
  static unsigned char empty[1];
  FILE* file = OpenBytes(input.size ? input.bytes : empty, input.size);
  if (!file) ContractBroken("no stream over the bytes");
  Decoded fromFile(ReadImage(ImageSource::File(file, input.name), input.options));
  fclose(file);
  CheckResult(fromFile.result, input.name);
  Expect(SamePicture(fromFile.result, fromMemory) &&
             strcmp(fromFile.result.message, fromMemory.message) == 0,
         "an open file decodes otherwise than the same bytes in memory");
}

// Whether the header's facts are the full decode's; the alpha verdict may
// differ only where it takes the pixels: whether a 32-bit BMP's fourth
// bytes are all 0.
bool SameFacts(const ImageFacts& header, const ImageFacts& full) {
  bool sameFormat = header.format == full.format ||
                    (header.format && full.format && strcmp(header.format, full.format) == 0);
  bool alphaAfterPixels = full.alpha == AlphaVerdict::kZeroAsOpaque &&
                          header.alpha == AlphaVerdict::kStraight && full.format &&
                          strcmp(full.format, "BMP") == 0 && full.storedBitsPerPixel == 32;
  return sameFormat && strcmp(header.variant, full.variant) == 0 &&
         header.storedBitsPerPixel == full.storedBitsPerPixel &&
         header.paletteEntries == full.paletteEntries &&
         header.storedComponents == full.storedComponents && header.origin == full.origin &&
         header.classicReadersTake == full.classicReadersTake &&
         (header.alpha == full.alpha || alphaAfterPixels);
}

void CheckHeader(const Input& input, const ImageResult& header, const ImageResult& full) {
  CheckResult(header, input.name, true);
  // Pixels a header reads kLoaded, as the full decode's may yet fail.
  Expect(header.status != ImageStatus::kCutShort, "a header cut short");
  bool failsPastHeader =
      header.status == ImageStatus::kLoaded &&
      (full.status == ImageStatus::kCutShort || full.status == ImageStatus::kDamaged);
  Expect(header.status == full.status || failsPastHeader,
         "the header fails otherwise than the full decode");
  Expect(SameFacts(header.facts, full.facts), "the header's facts are not the full decode's");
  if (!full.Loaded()) return;
  Expect(header.width == full.width && header.height == full.height &&
             header.components == full.components && header.bytes == full.bytes,
         "the header's size is not the full decode's");
}

// A block allocator that records every block it hands out and fails the
// allocation numbered `failAt`, if any.
struct CountingAllocator {
  std::set<void*> live;
  int allocations = 0;
  int failAt = -1;

  static void* Allocate(size_t bytes, void* user) {
    auto* self = static_cast<CountingAllocator*>(user);
    Expect(bytes != 0, "an allocation of 0 bytes");
    if (self->allocations++ == self->failAt) return nullptr;
    void* block = malloc(bytes);
    if (block) self->live.insert(block);
    return block;
  }
  static void Release(void* block, void* user) {
    auto* self = static_cast<CountingAllocator*>(user);
    Expect(self->live.erase(block) == 1, "a block released that is not live");
    free(block);
  }
  ImageAllocator Functions() { return {Allocate, Release, this}; }
};

// The caller's allocator against malloc, then failing at each of its
// allocations in turn: every block must be released once, by the caller
// for the pixels handed out and by the library for the rest.
void CheckAllocator(const Input& input, ImageOptions options, const ImageResult& allocated) {
  CountingAllocator counter;
  options.allocator = counter.Functions();
  ImageResult result = ReadImage(input.Source(), options);
  CheckResult(result, input.name);
  Expect(SamePicture(result, allocated),
         "the caller's allocator gives another picture than malloc");
  if (result.Loaded()) {
    Expect(counter.live.size() == 1 && counter.live.count(result.pixels) == 1,
           "pixels not from the caller's allocator, or blocks left with them");
    CountingAllocator::Release(result.pixels, &counter);
  }
  Expect(counter.live.empty(), "a block of the caller's allocator never released");
  int allocations = counter.allocations;
  for (int failAt = 0; failAt < allocations; ++failAt) {
    CountingAllocator failing;
    failing.failAt = failAt;
    options.allocator = failing.Functions();
    ImageResult refused = ReadImage(input.Source(), options);
    CheckResult(refused, input.name);
    Expect(refused.status == ImageStatus::kOutOfMemory, "a failed allocation not kOutOfMemory");
    Expect(failing.live.empty(), "a block left when an allocation failed");
  }
}

// The caller's buffer of the header's size against the allocated picture;
// a byte short, kTooLarge with the buffer untouched.
void CheckInto(const Input& input, const ImageOptions& options, const ImageResult& allocated,
               const ImageResult& header) {
  const unsigned char kUntouched = 0xA5;
  size_t capacity = header.Loaded() ? header.bytes : 0;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity ? capacity : 1]);
  memset(buffer.get(), kUntouched, capacity ? capacity : 1);
  ImageResult into = ReadImageInto(input.Source(), buffer.get(), capacity, options);
  CheckResult(into, input.name);
  Expect(SamePicture(into, allocated), "the caller's buffer holds another picture");
  Expect(!into.Loaded() || into.pixels == buffer.get(), "pixels not in the caller's buffer");
  if (capacity == 0) return;
  memset(buffer.get(), kUntouched, capacity);
  ImageResult tooSmall = ReadImageInto(input.Source(), buffer.get(), capacity - 1, options);
  CheckResult(tooSmall, input.name);
  // Converted pixels are known to be too many only once decoded, when the
  // decode may fail first.
  Expect(tooSmall.status == ImageStatus::kTooLarge ||
             (!allocated.Loaded() && tooSmall.status == allocated.status),
         "a buffer a byte short is not kTooLarge");
  Expect(AllBytesAre(buffer.get(), capacity, kUntouched), "a buffer a byte short written to");
}

// Each limit just below the picture: kTooLarge, with nothing allocated.
void CheckLimits(const Input& input, const ImageResult& header) {
  if (!header.Loaded()) return;
  auto expectTooLarge = [&input](ImageOptions options) {
    CountingAllocator counter;
    options.allocator = counter.Functions();
    ImageResult result = ReadImage(input.Source(), options);
    CheckResult(result, input.name);
    Expect(result.status == ImageStatus::kTooLarge, "a picture over a limit not kTooLarge");
    Expect(counter.allocations == 0, "an allocation for a picture over a limit");
  };
  ImageOptions options = input.options;
  if (header.bytes > 0) {
    options.maxBytes = header.bytes - 1;
    expectTooLarge(options);
    options.maxBytes = input.options.maxBytes;
  }
  if (header.width > 0) {
    options.maxWidth = static_cast<uint32_t>(header.width - 1);
    expectTooLarge(options);
    options.maxWidth = ImageOptions{}.maxWidth;
  }
  if (header.height > 0) {
    options.maxHeight = static_cast<uint32_t>(header.height - 1);
    expectTooLarge(options);
  }
}

// The header, the caller's buffer and allocator under `options`.
void CheckWays(const Input& input, const ImageOptions& options, const ImageResult& full) {
  ImageResult header = ReadImageHeader(input.Source(), options);
  CheckHeader(input, header, full);
  CheckInto(input, options, full, header);
  CheckAllocator(input, options, full);
  if (options.components == 0) CheckLimits(input, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input input(data, size);
  Decoded stored(ReadImage(input.Source(), input.options));
  const ImageResult& result = stored.result;
  CheckResult(result, input.name);
  CheckClassic(input, result);
  CheckFile(input, result);
  CheckPremultiplied(input, result);
  for (int components = 1; components <= 4; ++components)
    CheckComponents(input, result, components);
  CheckRowOrder(input, result);
  CheckWays(input, input.options, result);
  if (input.otherComponents != 0) {
    ImageOptions other = input.options;
    other.components = input.otherComponents;
    Decoded converted(ReadImage(input.Source(), other));
    CheckResult(converted.result, input.name);
    CheckWays(input, other, converted.result);
  }
  return 0;
}

}  // namespace quorvane
