// What every reader promises, run against all three.
#include <unistd.h>

#include "DecodeForTest.h"
#include "ImageFiles.h"

namespace {

struct Reader {
  const char* name;
  ImageReader read;
  ImageDecoder decode;
};

const Reader kReaders[] = {
    {"BMP", ReadBMP, DecodeBMP},
    {"PCX", ReadPCX, DecodePCX},
    {"TGA", ReadTGA, DecodeTGA},
};

// A valid 1 x 1 file of each kind holding red 0x10, green 0x20, blue 0x30.
Bytes OnePixel(const Reader& reader) {
  std::string kind = reader.name;
  if (kind == "BMP")
    return FileBytes(BmpFile{.fileSize = 0, .planes = 0,
                             .rows = {0x30, 0x20, 0x10, 0}});  // blue, green, red, padding
  if (kind == "PCX")
    return FileBytes(PcxFile{.encoding = 0, .bitsPerPixel = 0, .planes = 3,
                             .data = {0x10, 0x20, 0x30}});  // one literal per plane
  return FileBytes(TgaFile{.pixels = {0x30, 0x20, 0x10}});
}

class ReaderContractTest : public testing::TestWithParam<Reader> {};

TEST_P(ReaderContractTest, ReadsAPathAsItDecodesTheBytes) {
  const Reader& reader = GetParam();
  std::string path = testing::TempDir() + "reader-contract-XXXXXX";
  int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  Bytes file = OnePixel(reader);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  ASSERT_EQ(reader.read(path.c_str(), &pixels, &width, &height, &components), 1);
  unlink(path.c_str());
  EXPECT_EQ(Bytes(pixels, pixels + 3), Bytes({0x10, 0x20, 0x30}));
  EXPECT_EQ(width * height * components, 3);
  free(pixels);
  EXPECT_EQ(DecodeBytes(reader.decode, file).pixels, Bytes({0x10, 0x20, 0x30}));
}

TEST_P(ReaderContractTest, MissingAndEmptyFilesFailSilently) {
  const Reader& reader = GetParam();
  unsigned char* pixels = nullptr;
  int width, height, components;
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.read("/nonexistent/picture", &pixels, &width, &height, &components), 0);
  EXPECT_EQ(reader.read("/", &pixels, &width, &height, &components), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Decoded empty = DecodeBytes(reader.decode, {});
  EXPECT_EQ(empty.ok, 0);
  EXPECT_EQ(empty.printed, "");
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ReaderContractTest, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<Reader>& info) {
                           return std::string(info.param.name);
                         });

TEST(ChooseImageReaderTest, PicksByTheLastThreeLettersInAnyCase) {
  struct Case {
    const char* name;
    ImageReader reader;
  } cases[] = {
      {"texture.bmp", ReadBMP}, {"IMAGE.BMP", ReadBMP}, {"photobmp", ReadBMP},
      {"x.PCX", ReadPCX},       {"a/b.pCx", ReadPCX},   {"x.Tga", ReadTGA},
      {"tga", ReadTGA},         {"ab", nullptr},        {"", nullptr},
      {"image.jpg", nullptr},   {"image", nullptr},     {"x.bmp ", nullptr},
      {"x.b\xcdp", nullptr},    {"x.tgb", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseImageReader(c.name), c.reader) << c.name;
}

}  // namespace
