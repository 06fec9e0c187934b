// Every byte of small written files changed, and every length cut short:
// each read either loads images of the size its facts give or is refused
// with a message, and nothing is read or written out of bounds (the
// sanitizer build's part); a read in place from a file agrees with it.
#include <gtest/gtest.h>
#include <quorvane/TextureContainer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ByteStream.h"

namespace quorvane {
namespace {

// The same bytes read from a file in place: loaded as `copied` was, each
// image the same, or refused as it was.
void ExpectInPlaceAsCopied(const std::vector<unsigned char>& file, const ContainerResult& copied,
                           const std::string& what) {
  // The second read goes through a FILE holding the same bytes, so a difference in the outcome
  // comes from the way of reading.
  FILE* held = OpenBytes(file.data(), file.size());
  ASSERT_NE(held, nullptr);
  ContainerResult result =
      ReadContainer(ContainerSource::File(held, "sweep"),
                    {.output = ContainerOutput::kBlocksInPlace, .maxBytes = 1 << 20});
  // Closed before any image is compared: the images handed out must stay readable without the
  // handle.
  fclose(held);
  EXPECT_EQ(result.status, copied.status) << what;
  if (result.Loaded() && copied.Loaded()) {
    // Images are found through Image() and compared one at a time, as the two results need not lay
    // them out alike. The index runs layer x faces + face, so with 6 faces image 8 is layer 1,
    // face 2.
    const ContainerFacts& facts = copied.facts;
    for (int level = 0; level < facts.levels; ++level)
      for (int image = 0; image < facts.layers * facts.faces; ++image)
        EXPECT_EQ(0, memcmp(result.Image(level, image / facts.faces, image % facts.faces),
                            copied.Image(level, image / facts.faces, image % facts.faces),
                            copied.levels[level].imageBytes))
            << what << ": level " << level << ", image " << image;
  }
  free(result.data);
}

void ExpectSound(const std::vector<unsigned char>& file, ContainerOutput output,
                 const std::string& what) {
  // The limit of 1 MiB is far above what the small cases need, and both ways of reading get the
  // same one, so that their statuses can be compared.
  ContainerResult result = ReadContainer(ContainerSource::Memory(file.data(), file.size(), "sweep"),
                                         {.output = output, .maxBytes = 1 << 20});
  if (output == ContainerOutput::kBlocks) ExpectInPlaceAsCopied(file, result, what);
  if (result.Loaded()) {
    ASSERT_NE(result.data, nullptr) << what;
    uint64_t bytes = 0;
    // The levels' images must add up to the result's whole size, so no byte is left over or
    // counted twice.
    for (int level = 0; level < result.facts.levels; ++level)
      bytes += result.levels[level].imageBytes * result.facts.layers * result.facts.faces;
    EXPECT_EQ(bytes, result.bytes) << what;
    // Every byte handed out is readable.
    unsigned sum = 0;
    // The sum itself is of no interest and may wrap. Reading each byte lets the sanitizer catch a
    // size larger than the memory behind it.
    for (uint64_t i = 0; i < result.bytes; ++i) sum += result.data[i];
    (void)sum;
  } else {
    // A refusal must hand out no memory and must say why.
    EXPECT_EQ(result.data, nullptr) << what;
    EXPECT_NE(result.message[0], 0) << what;
  }
  // Freeing null does nothing, so loaded and refused results end alike.
  free(result.data);
}

struct SweepCase {
  const char* name;
  TextureFormat format;
  uint32_t width, height;
  int levels, layers, faces;
  ContainerWriteOptions options;
};

TEST(ContainerSweep, EveryByteChangedAndEveryLengthCut) {
  // Sides of 3 are there for the uneven cases: a 3 x 3 image of 3-byte pixels has rows of 9 bytes,
  // which is no multiple of 4.
  const SweepCase cases[] = {
      {"DDS BC1 mips", TextureFormat::kBC1, 8, 4, 4, 1, 1, {.kind = ContainerKind::kDds}},
      {"DDS DX10 BC3 cube", TextureFormat::kBC3, 4, 4, 2, 1, 6, {.kind = ContainerKind::kDds}},
      {"DDS B8G8R8A8", TextureFormat::kB8G8R8A8, 3, 2, 2, 1, 1, {.kind = ContainerKind::kDds}},
      {"DDS L8A8", TextureFormat::kL8A8, 2, 3, 1, 1, 1, {.kind = ContainerKind::kDds}},
      {"KTX2 BC5 array", TextureFormat::kBC5, 4, 8, 2, 2, 1, {}},
      {"KTX2 R8G8B8", TextureFormat::kR8G8B8, 3, 3, 2, 1, 1, {}},
#ifdef QUORVANE_HAVE_ZSTD
      {"KTX2 Zstandard BC4",
       TextureFormat::kBC4,
       8,
       8,
       3,
       1,
       1,
       {.supercompression = Supercompression::kZstandard}},
#endif
  };
  for (const SweepCase& c : cases) {
    TextureView view{.format = c.format,
                     .width = c.width,
                     .height = c.height,
                     .levels = c.levels,
                     .layers = c.layers,
                     .faces = c.faces,
                     .array = c.layers > 1};
    // The shape is filled in first because TextureBytes works from it. The pointer and length
    // follow once the buffer exists.
    std::vector<unsigned char> images(TextureBytes(view));
    // 37 is odd, so any 256 bytes in a row are all different (0, 37, 74 and so on, with byte 7
    // wrapping to 3). An image taken from a wrong offset is then likely to show.
    for (size_t i = 0; i < images.size(); ++i) images[i] = static_cast<unsigned char>(i * 37);
    view.data = images.data();
    view.bytes = images.size();
    ContainerWriteResult written = WriteContainer(view, c.options);
    ASSERT_EQ(written.status, ContainerWriteStatus::kWritten) << c.name << ": " << written.message;
    const std::vector<unsigned char>& file = written.bytes;
    // Runs from the empty file to one byte short of the whole. Each cut is a vector of its own, so
    // a read past its end leaves the allocation instead of landing in the rest of the file.
    for (size_t length = 0; length < file.size(); ++length) {
      std::vector<unsigned char> cut(file.begin(), file.begin() + length);
      ExpectSound(cut, ContainerOutput::kBlocks,
                  std::string(c.name) + " cut to " + std::to_string(length));
    }
    // Each byte in turn becomes zero, all ones, the top bit alone and a small number, with the
    // rest of the file as written.
    for (size_t at = 0; at < file.size(); ++at)
      for (unsigned char value : {0x00, 0xFF, 0x80, 0x07}) {
        std::vector<unsigned char> changed = file;
        // The byte already holds this value, so the file would be the unchanged one.
        if (changed[at] == value) continue;
        changed[at] = value;
        std::string what =
            std::string(c.name) + " byte " + std::to_string(at) + " = " + std::to_string(value);
        ExpectSound(changed, ContainerOutput::kBlocks, what);
        // Pixels are asked for as well, so that changed blocks also go through decoding.
        ExpectSound(changed, ContainerOutput::kPixels, what);
      }
  }
}

}  // namespace
}  // namespace quorvane
