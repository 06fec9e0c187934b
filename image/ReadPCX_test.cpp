/*
 * Tests the PCX readers on files built in memory, each compared with a picture worked out by hand
 * or by a generator. The tests up to the window comparison go through the classic readers:
 * `kDecoders` pairs the window decoder with the plain one, and cases run through both so that they
 * are held to the same answers. The later tests go through the options API, whose result also
 * carries a status, facts about the stored form and the offset of damage. Pictures are compared
 * bottom row first with planes interleaved, unless a test asks for the top row first.
 */
#include <quorvane/ImageDecode.h>

#include <numeric>
#include <string>
#include <vector>

#include "DecodeForTest.h"
#include "Formats.h"
#include "ImageFiles.h"
#include "SampleImages.h"

namespace quorvane::detail {

namespace {

// `file` is taken by value, so the caller's bytes stay as they were and one block can serve
// several cases. `at` has to lie inside the file, since the index is not checked.
Bytes With(Bytes file, size_t at, unsigned char value) {
  file[at] = value;
  return file;
}

// Every case runs through the window decoder and the plain one.
const NamedReader kDecoders[] = {{"ReadPCXFromMemory", ReadPCXFromMemory},
                                 {"ReadPCXPlainFromMemory", ReadPCXPlainFromMemory}};

// `expected` reads as ok, width, height, components, pixels and then the text printed. An empty
// `{}` stands for a reader that fails and prints nothing.
struct PcxCase {
  const char* what;
  Bytes file;
  Decoded expected;
};

// The name passed here appears in the message of the "first byte 11" case, so the two have to
// change together.
void ExpectDecodes(const PcxCase& c) {
  ExpectEachReaderGives(kDecoders, c.what, c.file, c.expected, "pic.pcx");
}

// A byte whose top two bits are set is a run: its low six bits are the count and the next byte is
// the value. 0xC5 0x07 thus means five copies of 7, and in a line with two bytes left just two are
// kept. Any other byte stands for itself. This is why 0xBF can be written bare while 0xC0 and up
// need a code.
TEST(ReadPCXTest, DecodesEdgeCases) {
  Bytes greyRamp = PcxPaletteBlock(GreyRamp(3));
  // The block is a marker byte and then three bytes an entry, so the offset is 1 + 384 + 1 = 386.
  // A single differing byte is enough to turn the picture from one component into three.
  Bytes offRamp = With(greyRamp, 1 + 3 * 0x80 + 1, 0x81);  // green of entry 0x80
  // The values 0 to 63 are all below 0xC0, so the 64 bytes are literals and the expected picture
  // is the same vector as the data.
  Bytes literals(64);
  std::iota(literals.begin(), literals.end(), Byte{0});
  const std::vector<PcxCase> cases = {
      {"run byte 0xC0 writes nothing",
       FileBytes(PcxFile{.xMax = 1, .bytesPerLine = 2, .data = {0x01, 0xC0, 0x55, 0x02}}),
       {1, 2, 1, 1, {0x01, 0x02}}},
      {"0xBF is a literal, 0xC1 0xBF one copy of it",
       FileBytes(PcxFile{.xMax = 1, .bytesPerLine = 2, .data = {0xBF, 0xC1, 0xBF}}),
       {1, 2, 1, 1, {0xBF, 0xBF}}},
      {"run cut at the end of the line, bottom row first",
       FileBytes(PcxFile{
           .xMax = 2, .yMax = 1, .bytesPerLine = 3, .data = {0x01, 0xC5, 0x07, 0x04, 0x05, 0x06}}),
       {1, 3, 2, 1, {0x04, 0x05, 0x06, 0x01, 0x07, 0x07}}},
      {"grey ramp keeps one component",
       FileBytes(PcxFile{.data = {0x80}, .trailer = greyRamp}),
       {1, 1, 1, 1, {0x80}}},
      {"one byte off the ramp expands",
       FileBytes(PcxFile{.data = {0x80}, .trailer = offRamp}),
       {1, 1, 1, 3, {0x80, 0x81, 0x80}}},
      {"no marker keeps the indices",
       FileBytes(PcxFile{.data = {0x80}, .trailer = With(offRamp, 0, 11)}),
       {1, 1, 1, 1, {0x80}}},
      {"three planes interleave, padding dropped",
       FileBytes(PcxFile{.xMax = 1,
                         .planes = 3,
                         .bytesPerLine = 3,
                         .data = {0x10, 0x11, 0x99, 0x20, 0x21, 0x99, 0x30, 0x31, 0x99}}),
       {1, 2, 1, 3, {0x10, 0x20, 0x30, 0x11, 0x21, 0x31}}},
      {"four planes",
       FileBytes(
           PcxFile{.xMax = 1, .planes = 4, .bytesPerLine = 2, .data = {1, 2, 3, 4, 5, 6, 7, 8}}),
       {1, 2, 1, 4, {1, 3, 5, 7, 2, 4, 6, 8}}},
      {"two planes",
       FileBytes(PcxFile{.xMax = 1, .planes = 2, .bytesPerLine = 2, .data = {1, 2, 3, 4}}),
       {1, 2, 1, 2, {1, 3, 2, 4}}},
      {"a line of literals as long as a block of them",
       FileBytes(PcxFile{.xMax = 63, .bytesPerLine = 64, .data = literals}),
       {1, 64, 1, 1, literals}},
      {"xMin 10 to xMax 13 is 4 wide",
       FileBytes(PcxFile{
           .xMin = 10, .yMin = 5, .xMax = 13, .yMax = 5, .bytesPerLine = 4, .data = {1, 2, 3, 4}}),
       {1, 4, 1, 1, {1, 2, 3, 4}}},
      {"bytesPerLine wider than the width",
       FileBytes(
           PcxFile{.xMax = 2, .yMax = 1, .bytesPerLine = 4, .data = {1, 2, 3, 9, 4, 5, 6, 9}}),
       {1, 3, 2, 1, {4, 5, 6, 1, 2, 3}}},
      // Plane 0 holds 0x10 0x20, its padding 0x20; plane 1 0x20 0x20, its
      // padding 0x30.
      {"a run through the padding goes on into the next plane",
       FileBytes(
           PcxFile{.xMax = 1, .planes = 2, .bytesPerLine = 3, .data = {0x10, 0xC4, 0x20, 0x30}}),
       {1, 2, 1, 2, {0x10, 0x20, 0x20, 0x20}}},
      {"a run over a whole plane of padding",
       FileBytes(PcxFile{.planes = 2, .bytesPerLine = 5, .data = {0x01, 0xC5, 0x02, 0x03}}),
       {1, 1, 1, 2, {0x01, 0x02}}},
      {"zero width", FileBytes(PcxFile{.xMin = 3, .xMax = 2, .bytesPerLine = 0}), {1, 0, 1, 1}},
      {"zero height", FileBytes(PcxFile{.yMin = 3, .yMax = 2, .planes = 3}), {1, 1, 0, 3}},
      {"version 3",
       FileBytes(PcxFile{.version = 3, .data = {1}}),
       {0, 0, 0, 0, {}, "[ERROR] Only version 5 of the pcx file format is supported....\n"}},
      {"first byte 11",
       FileBytes(PcxFile{.manufacturer = 11, .data = {1}}),
       {0, 0, 0, 0, {}, "[ERROR] pic.pcx is not a pcx file!!\n"}},
      // The rest fail without a word.
      {"header cut short", Bytes(127, 11), {}},
      {"empty file", {}, {}},
      {"bytesPerLine below the width",
       FileBytes(PcxFile{.xMax = 3, .bytesPerLine = 3, .data = {1, 2, 3, 4}}),
       {}},
      {"negative bytesPerLine", FileBytes(PcxFile{.xMin = 1, .bytesPerLine = -1}), {}},
      {"xMax below xMin - 1", FileBytes(PcxFile{.xMin = 3, .xMax = 1, .data = {1}}), {}},
      {"yMax below yMin - 1", FileBytes(PcxFile{.yMin = 3, .yMax = 1, .data = {1}}), {}},
      {"no planes", FileBytes(PcxFile{.planes = 0, .data = {1}}), {}},
      {"over 2^31 - 1 bytes",
       FileBytes(PcxFile{.xMax = 32766, .yMax = 65535, .planes = 3, .bytesPerLine = 32767}),
       {}},
      {"over 2^31 - 1 bytes only once expanded",
       FileBytes(PcxFile{.xMax = 32766, .yMax = 65535, .bytesPerLine = 32767, .trailer = offRamp}),
       {}},
  };
  // Bytes after the last scan line change nothing; with them the buffer
  // holds enough for the packets to be decoded in windows of sixteen. Files
  // stay short of a palette block.
  Bytes trailing = Repeat({0xC3, 0x55}, 20);
  // Each case runs as written, and then again with 40 bytes appended if it decodes and stays
  // short.
  for (const PcxCase& c : cases) {
    ExpectDecodes(c);
    // 769 is the size of a palette block, the marker and 256 entries of three bytes. A file that
    // carries one is left out by this test, because bytes added behind the block would move it
    // away from the end of the file. Files that are meant to fail are left out too.
    if (!c.expected.ok || c.file.size() + trailing.size() >= 769) continue;
    PcxCase padded = c;
    padded.file = Join(c.file, trailing);
    ExpectDecodes(padded);
  }
}

// Literal scan bytes 1, 2, 3, ... so every byte the file holds is non-zero
// and can be found again in the picture.
TEST(ReadPCXTest, TruncatedFileKeepsWhatItHoldsAndZeroesTheRest) {
  // One plane and three planes differ in where a data byte lands: with one plane it moves along
  // the row, with three each scan line is split into planes whose bytes end up three apart.
  for (unsigned planes : {1u, 3u}) {
    const unsigned width = 4, height = 3;
    Bytes data;
    // The values go up to 12 for one plane and 36 for three. They have to stay below 0xC0, or a
    // byte would be read as a run code and the count of bytes held would no longer match the
    // picture.
    for (unsigned i = 1; i <= planes * width * height; ++i) data.push_back(i);
    // `bytesPerLine` equals the width, so there is no padding and each data byte is a pixel
    // component. The count at the end of the loop relies on this.
    Bytes whole = FileBytes(PcxFile{.xMax = width - 1,
                                    .yMax = height - 1,
                                    .planes = static_cast<Byte>(planes),
                                    .bytesPerLine = width,
                                    .data = data});
    for (const auto& decoder : kDecoders) {
      Decoded full = DecodeBytes(decoder.decode, whole);
      ASSERT_EQ(full.ok, 1);
      // Starts at 128, the header alone, where the picture has to be all zero, and stops one byte
      // short of the whole file.
      for (size_t length = 128; length < whole.size(); ++length) {
        SCOPED_TRACE(testing::Message()
                     << decoder.name << ", " << planes << " planes cut to " << length << " bytes");
        Decoded cut = DecodeBytes(decoder.decode, Bytes(whole.begin(), whole.begin() + length));
        ASSERT_EQ(cut.ok, 1);
        ASSERT_EQ(cut.components, static_cast<int>(planes));
        ASSERT_EQ(cut.pixels.size(), full.pixels.size());
        // Counts the non-zero components. As the values in the whole picture are all different,
        // the right count together with the two checks in the loop proves that exactly the bytes
        // before the cut arrived, each in its place.
        size_t held = 0;
        for (size_t i = 0; i < cut.pixels.size(); ++i) {
          if (cut.pixels[i] == 0) continue;
          EXPECT_EQ(cut.pixels[i], full.pixels[i]) << "at " << i;
          // The value v is the v-th data byte, so it can be in the picture only if at least v data
          // bytes were kept. Cut to 133 bytes, the file holds 5 of them and no value above 5 may
          // appear.
          EXPECT_LE(cut.pixels[i], length - 128) << "at " << i;
          ++held;
        }
        EXPECT_EQ(held, length - 128);
      }
    }
  }
}

// A file that ends inside a packet or a line still counts as decoded: ok stays 1, the size comes
// from the header and what the data did not reach is zero.
TEST(ReadPCXTest, TruncatedRunsEndTheDecoding) {
  // 768 bytes of 0xC0 are both a palette of (0xC0, 0xC0, 0xC0) entries and
  // 384 runs of count 0, so the data ends one pixel into the second scan
  // line: the rest of it and the bottom row stay zero.
  Bytes runsOfZero = PcxPaletteBlock(Bytes(768, 0xC0));
  // In the first case 0xC3 0x07 fills the top row and the last 0xC3 has no value, so the bottom
  // row, which comes first in the buffer, stays zero. In the last case the palette block's marker
  // byte is read as the one pixel of the second line. Entry 0 of that palette is 0xC0 three times,
  // so a missing pixel that was looked up as index 0 would come out as 0xC0 and fail the
  // comparison.
  const std::vector<PcxCase> cases = {
      {"run without its value byte",
       FileBytes(PcxFile{.xMax = 2, .yMax = 1, .bytesPerLine = 3, .data = {0xC3, 0x07, 0xC3}}),
       {1, 3, 2, 1, {0, 0, 0, 7, 7, 7}}},
      {"a trailing count-0 run byte on a tall picture",
       FileBytes(PcxFile{.yMax = 59999, .data = {0xC0}}),
       {1, 1, 60000, 1, Bytes(60000, 0)}},
      {"cut in the padding: the row is kept, the rest stays zero",
       FileBytes(PcxFile{.yMax = 1, .bytesPerLine = 3, .data = {0x05, 0x06}}),
       {1, 1, 2, 1, {0, 5}}},
      {"expanded picture keeps the rows it lacks zero",
       FileBytes(PcxFile{
           .xMax = 1, .yMax = 2, .bytesPerLine = 2, .data = {0x05, 0x06}, .trailer = runsOfZero}),
       {1, 2, 3, 3, Join(Bytes(6, 0), Bytes(3, 0xC0), Bytes(3, 0), Bytes(6, 0xC0))}},
  };
  // No trailing bytes are appended here, unlike in `DecodesEdgeCases`: they would supply the data
  // these files are meant to lack.
  for (const PcxCase& c : cases) ExpectDecodes(c);
}

// Rows without columns hold nothing: their scan lines, a MiB of them here,
// are never read.
TEST(ReadPCXTest, RowsWithoutColumnsAreNotWalked) {
  // The width is xMax - xMin + 1 = 0, while 65536 rows of 16 planes of one byte make 1,048,576
  // bytes of scan lines.
  Bytes file = FileBytes(PcxFile{.xMin = 1,
                                 .xMax = 0,
                                 .yMax = 65535,
                                 .planes = 16,
                                 .bytesPerLine = 1,
                                 .data = Bytes(16 << 16, 1)});
  // Opens a stream instead of using a memory reader, because the stream's position afterwards
  // tells how much was read.
  FILE* stream = OpenBytes(file.data(), file.size());
  ASSERT_NE(stream, nullptr);
  unsigned char* pixels = nullptr;
  // Starting from -1 makes an output that the decoder never set show up in the checks, above all
  // the width, whose right value is 0.
  int width = -1, height = -1, components = -1;
  ASSERT_EQ(DecodePCX(stream, "pic.pcx", &pixels, &width, &height, &components), 1);
  // The picture belongs to the caller, and `free` also accepts a null pointer, so a picture
  // without pixels needs no special case.
  free(pixels);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 65536);
  EXPECT_EQ(components, 16);
  // A quarter of the file is about 262,000 bytes. A decoder that walked the scan lines would leave
  // the position near the end, far beyond that.
  EXPECT_LT(ftell(stream), static_cast<long>(file.size() / 4));
  fclose(stream);
}

// One plane's line of `width` bytes. With an odd `seed` it is noise, no
// two neighbours alike and a quarter of the bytes needing a code. With an
// even one: runs, two in three of one byte and the rest of up to 70, every
// other one of values that need a code even alone, each followed by 0 to
// 17 single bytes, some of which need one too. So the packets put codes at
// every place in a window, runs over its edges, and noise's runs of one at
// every place in a block of them.
Bytes PlaneLine(unsigned width, unsigned seed) {
  // The same width and seed give the same line on each run, so a failure can be repeated from the
  // layout named in its trace.
  Bytes line;
  uint32_t state = seed;
  // The state wraps modulo 2^32 by unsigned arithmetic, and the byte is taken from its top bits,
  // as the low bits of such a generator repeat after short periods.
  while (seed % 2 && line.size() < width) {
    state = state * 1664525u + 1013904223u;
    Byte value = static_cast<Byte>(state >> 24);
    // Flipping the lowest bit makes a repeated value differ from its neighbour, so noise never
    // holds a run of two.
    line.push_back(line.empty() || value != line.back() ? value : value ^ 1);
  }
  // An odd seed arrives here with the line already full, and the loop does nothing.
  for (unsigned i = seed; line.size() < width; ++i) {
    Byte value = static_cast<Byte>(i % 2 ? 0xC0 + i % 64 : 0x20 + i % 64);
    // With i = 6 this adds 1 + 78 % 70 = 9 copies of 0x26, and the next line adds the six single
    // bytes 0x66 to 0x6B. An `i` that is no multiple of 3 adds one copy.
    line.insert(line.end(), i % 3 ? 1 : 1 + i * 13 % 70, value);
    // The largest value is 0x60 + 159 = 0xFF, so the sum still fits a byte.
    for (unsigned k = 0; k < i % 18; ++k) line.push_back(static_cast<Byte>(0x60 + (i + k) % 160));
  }
  // The last run or group of single bytes may go past the width; the excess is cut off here.
  line.resize(width);
  return line;
}

// `padding` is the number of bytes in each plane's line after the pixels, so `bytesPerLine` is
// `width + padding`.
struct Layout {
  unsigned planes, width, padding;
};

struct LayoutFile {
  Bytes file;
  Bytes pixels;  // bottom row first, planes interleaved
};

// A 6-row picture of `layout` and its file: each plane's packets after a
// run of count 0, the line's last byte a run of one, its padding after
// them. `longerLastRun` (at most 62) lengthens those last runs so that they
// go on through the padding into the next plane; those files' pictures are
// not the ones returned.
LayoutFile MakeLayoutFile(const Layout& layout, Byte longerLastRun) {
  // The packets are put together by hand around `PcxRunLength` so that each plane's line has a
  // count-0 run at its start and a run code at its end, whatever the bytes between them are. The
  // width must be at least 1, as the last byte of the line is taken out for that final run.
  const unsigned rows = 6;
  LayoutFile made;
  Bytes data;
  made.pixels.resize(static_cast<size_t>(rows) * layout.width * layout.planes);
  for (unsigned s = 0; s < rows; ++s) {
    for (unsigned p = 0; p < layout.planes; ++p) {
      // Multiplying by 5 gives each row and plane its own seed, as there are at most four planes.
      // It also alternates noise and runs, both from one plane to the next and from one row to the
      // next.
      Bytes line = PlaneLine(layout.width, s * 5 + p);
      for (unsigned x = 0; x < layout.width; ++x)
        made.pixels[((rows - 1 - s) * layout.width + x) * layout.planes + p] = line[x];
      // 0xC1 is a run of one. Adding 62 gives 0xFF, a run of 63 and the longest there is; more
      // would overflow the byte.
      Bytes lastRun = {static_cast<Byte>(0xC1 + longerLastRun), line.back()};
      // 0xC0 0x99 writes nothing, but its value byte still has to be skipped: a decoder that took
      // 0x99 for a literal would shift the rest of the line. The padding is 0x11, below 0xC0, so
      // it is stored as literals.
      data = Join(data, Bytes{0xC0, 0x99}, PcxRunLength(Bytes(line.begin(), line.end() - 1)),
                  lastRun, Bytes(layout.padding, 0x11));
    }
  }
  // A grey ramp after one plane keeps its indices.
  made.file =
      FileBytes(PcxFile{.xMax = static_cast<uint16_t>(layout.width - 1),
                        .yMax = rows - 1,
                        .planes = static_cast<Byte>(layout.planes),
                        .bytesPerLine = static_cast<int16_t>(layout.width + layout.padding),
                        .data = data,
                        .trailer = layout.planes == 1 ? PcxPaletteBlock(GreyRamp(3)) : Bytes{}});
  return made;
}

// `length` may be at most the file's size; anything shorter gives the decoder a cut copy and
// leaves `file` whole.
Decoded Decode(const auto& decoder, const Bytes& file, size_t length) {
  return DecodeBytes(decoder.decode, Bytes(file.begin(), file.begin() + length));
}

// With 0 for the longer last run, each run ends at the last pixel, so the picture kept by
// `MakeLayoutFile` is the right answer for both decoders.
TEST(ReadPCXTest, DecodersGiveThePictureOfEveryPacketLayout) {
  for (unsigned planes : {1u, 2u, 3u, 4u}) {
    // 15, 16 and 17 lie on both sides of a window of sixteen, 1 leaves no packets between the
    // count-0 run and the last one, and the larger widths take several windows a plane.
    for (unsigned width : {1u, 15u, 16u, 17u, 37u, 100u, 300u}) {
      for (unsigned padding : {0u, 1u, 3u}) {
        LayoutFile made = MakeLayoutFile({planes, width, padding}, 0);
        for (const auto& decoder : kDecoders) {
          SCOPED_TRACE(testing::Message() << decoder.name << ", " << planes << " planes, " << width
                                          << " wide, padding " << padding);
          Decoded d = Decode(decoder, made.file, made.file.size());
          ASSERT_EQ(d.ok, 1);
          EXPECT_EQ(d.width, static_cast<int>(width));
          EXPECT_EQ(d.components, static_cast<int>(planes));
          EXPECT_EQ(d.pixels, made.pixels);
        }
      }
    }
  }
}

// Runs through the padding into the next plane, cut where the scan line
// ends, and files that end anywhere, in a window or in a packet: the window
// decoder must make what the plain one makes.
TEST(ReadPCXTest, WindowDecoderMatchesThePlainOneOnLongRunsAndCutFiles) {
  // The expected picture is the plain decoder's, as long last runs change what the following
  // planes hold. The one-plane file ends in a palette block, so some of its cuts fall inside that
  // block.
  const Layout layouts[] = {{1, 37, 1}, {3, 37, 1}, {3, 16, 0}, {4, 17, 3}, {3, 150, 1}};
  for (const Layout& layout : layouts) {
    // For a plane of 37 pixels and 1 byte of padding, 40 makes the last run 41 long: the last
    // pixel, the padding, the whole 38 bytes of the next plane and one byte of the plane after it.
    for (Byte longer : {0, 2, 40}) {
      Bytes file = MakeLayoutFile(layout, longer).file;
      // Here the whole length is included, so the uncut file is compared as well.
      for (size_t length = 128; length <= file.size(); ++length) {
        SCOPED_TRACE(testing::Message() << layout.planes << " planes, " << layout.width
                                        << " wide, last runs " << int(longer) << " longer, cut to "
                                        << length << " of " << file.size() << " bytes");
        // Relies on the order in `kDecoders`: the window decoder is entry 0 and the plain one
        // entry 1.
        Decoded window = Decode(kDecoders[0], file, length);
        Decoded plain = Decode(kDecoders[1], file, length);
        ASSERT_EQ(window.ok, 1);
        ASSERT_EQ(plain.ok, 1);
        ASSERT_EQ(window.components, plain.components);
        ASSERT_EQ(window.pixels, plain.pixels);
      }
    }
  }
}

// A scan line of `planes` planes of `bits` bits a pixel from `indices`,
// plane p holding bits p * bits and up of each, every plane
// `bytesPerLine` long, run-length encoded.
Bytes PackedLine(const Bytes& indices, unsigned planes, unsigned bits, unsigned bytesPerLine) {
  // The line starts as zeros because the pixels are or-ed in; bits behind the last pixel and
  // padding bytes stay zero. `bytesPerLine` has to hold all the packed pixels.
  Bytes line(planes * bytesPerLine, 0);
  // The first pixel goes to the top bits of a byte. With 2 bits, pixel 1 of index 2 is shifted by
  // 8 - 2 - 2 = 4 and adds 0x20 to byte 0. This works for 1, 2 and 4 bits, where no pixel crosses
  // a byte boundary.
  for (size_t x = 0; x < indices.size(); ++x)
    for (unsigned p = 0; p < planes; ++p)
      line[p * bytesPerLine + x * bits / 8] |= (indices[x] >> (p * bits) & ((1u << bits) - 1))
                                               << (8 - bits - x * bits % 8);
  // All planes are encoded as one stretch, so a run can go from one plane into the next.
  return PcxRunLength(line);
}

// 16 colours of red i, green 100 + i and blue 255 - i.
Bytes SixteenColours() {
  // The three channels of an entry differ, and so do the entries, so a swapped channel or a wrong
  // index changes the picture.
  Bytes colours;
  for (int i = 0; i < 16; ++i)
    colours.insert(colours.end(), {Byte(i), Byte(100 + i), Byte(255 - i)});
  return colours;
}

// Uses the same formula as `SixteenColours` and must change with it. Index 7 becomes 7, 107, 248.
Bytes ColoursOf(const Bytes& indices) {
  Bytes rgb;
  for (Byte i : indices) rgb.insert(rgb.end(), {i, Byte(100 + i), Byte(255 - i)});
  return rgb;
}

// What the options API makes of a file; the pixels bottom row first.
struct EveryVariant {
  // `damagedAt` is an offset into the file. In the cases below it is that of the header field at
  // fault: 1 for the version, 3 for the bits a plane, 8 and 10 for the right and bottom edges, 65
  // for the planes and 66 for the bytes per line. The defaults let cases without alpha or damage
  // leave the last two fields out.
  ImageStatus status;
  int width, height, components;
  Bytes pixels;
  std::string variant;
  int storedBitsPerPixel;
  int paletteEntries;
  AlphaVerdict alpha = AlphaVerdict::kNone;
  uint64_t damagedAt = 0;
};

// `plain` and `topFirst` are handed on to the core decoder. The pixels are copied before the
// result's buffer is freed, and a null buffer gives an empty vector whatever `bytes` says.
EveryVariant DecodeEveryVariant(const Bytes& file, bool plain, bool topFirst) {
  ImageResult result = DecodeWithCore(DecodePcxCore, file, plain, topFirst);
  EveryVariant got = {
      result.status,
      result.width,
      result.height,
      result.components,
      Bytes(result.pixels, result.pixels + result.bytes * (result.pixels != nullptr)),
      result.facts.variant,
      result.facts.storedBitsPerPixel,
      result.facts.paletteEntries,
      result.facts.alpha,
      result.damagedAt};
  free(result.pixels);
  return got;
}

struct VariantCase {
  const char* what;
  Bytes file;
  EveryVariant expected;
  Decoded classic;  // what the classic API makes of it
};

// Rows of `width` components reversed: the same picture top row first.
Bytes TopFirst(const Bytes& bottomFirst, size_t rowBytes) {
  // Copies rows from the end of the buffer: six bytes with rows of two come out as bytes 4-5, 2-3,
  // 0-1. The check on `rowBytes` ends the loop for a picture of no width, where `end` would never
  // get smaller.
  Bytes reversed;
  for (size_t end = bottomFirst.size(); end >= rowBytes && rowBytes; end -= rowBytes)
    reversed.insert(reversed.end(), bottomFirst.begin() + (end - rowBytes),
                    bottomFirst.begin() + end);
  return reversed;
}

// Each case holds two expectations, one for the options API and one for the classic readers, since
// the options API takes packed pixels and versions the classic readers turn down.
TEST(ReadPCXTest, TheOptionsApiDecodesEveryVariant) {
  // The lengths are chosen so that the last byte of a line is partly filled: 10 pixels of 1 bit
  // take a byte and a quarter, 5 of 4 bits two and a half, 7 of 2 bits one and three quarters.
  const Bytes top = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}, bottom = {0, 1, 1, 0, 1, 0, 0, 0, 1, 1};
  const Bytes top16 = {15, 0, 7, 8, 3}, bottom16 = {12, 1, 9, 6, 0};
  const Bytes top4 = {3, 0, 2, 1, 1, 3, 0}, bottom4 = {0, 2, 3, 3, 1, 0, 2};
  auto grey = [](const Bytes& bits) {
    Bytes levels;
    for (Byte b : bits) levels.push_back(b ? 255 : 0);
    return levels;
  };
  // `first` is the top line and `second` the bottom one. The width is taken from `first`, so both
  // need the same length. The header's colours are set for each file, also for 1 plane of 1 bit,
  // which must ignore them.
  auto packed = [](unsigned planes, unsigned bits, const Bytes& first, const Bytes& second,
                   unsigned bytesPerLine, Byte version = 5) {
    return FileBytes(PcxFile{.version = version,
                             .bitsPerPixel = static_cast<Byte>(bits),
                             .xMax = static_cast<uint16_t>(first.size() - 1),
                             .yMax = 1,
                             .planes = static_cast<Byte>(planes),
                             .bytesPerLine = static_cast<int16_t>(bytesPerLine),
                             .data = Join(PackedLine(first, planes, bits, bytesPerLine),
                                          PackedLine(second, planes, bits, bytesPerLine)),
                             .colours = SixteenColours()});
  };
  Bytes colours;
  // Index 0xC8 becomes 0xC8, 0x64, 3, and index 7 becomes 7, 3, 3, with the halved green rounded
  // down.
  for (int i = 0; i < 256; ++i) colours.insert(colours.end(), {Byte(i), Byte(i / 2), Byte(3)});
  const Bytes rgbaPlanes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two lines of 8 pixels of index 7 and 8 of index 15: the first three
  // planes one run of six 0xFF, the last 0x00 and a run of one 0xFF.
  const Bytes sevensAndFifteens = Join(Bytes(8, 7), Bytes(8, 15));
  // Each line packs into five bytes, 0xC6 0xFF 0x00 0xC1 0xFF. The cut below keeps the header, the
  // top line and three bytes of the bottom one, so its last plane has the byte for pixels 0 to 7
  // but not the one for 8 to 15. The first eight come out as colour 7; the others, whose first
  // three planes are there, must be zero and not colour 7.
  const Bytes cutInLastPlane = packed(4, 1, sevensAndFifteens, sevensAndFifteens, 2);
  const Decoded silent = {};
  const Decoded notVersion5 = {
      0, -1, -1, -1, {}, "[ERROR] Only version 5 of the pcx file format is supported....\n"};
  // Stored bits are planes times bits a plane, and a packed picture of more than one bit has 2 to
  // that power palette entries: 3 planes of 1 bit give 3 and 8. The classic results come from one
  // byte a component whatever the bits field says. A 10-pixel line of 1 bit in 2 bytes is
  // therefore too short and fails silently, while one pixel with 3 bits a plane decodes. A line of
  // 17 one-bit pixels needs 3 bytes, so 2 are damage at offset 66.
  const std::vector<VariantCase> cases = {
      {"1 plane of 1 bit is black and white, whatever the header's colours",
       packed(1, 1, top, bottom, 2),
       {ImageStatus::kLoaded, 10, 2, 1, Join(grey(bottom), grey(top)),
        "PCX version 5, 1 plane of 1 bit", 1, 0},
       silent},
      {"Pillow's version 2 of 1 bit, lines padded",
       packed(1, 1, top, bottom, 4, 2),
       {ImageStatus::kLoaded, 10, 2, 1, Join(grey(bottom), grey(top)),
        "PCX version 2, 1 plane of 1 bit", 1, 0},
       notVersion5},
      {"4 planes of 1 bit index the header's colours",
       packed(4, 1, top16, bottom16, 2),
       {ImageStatus::kLoaded, 5, 2, 3, Join(ColoursOf(bottom16), ColoursOf(top16)),
        "PCX version 5, 4 planes of 1 bit", 4, 16},
       silent},
      {"2 planes of 1 bit, 4 colours",
       packed(2, 1, top4, bottom4, 1),
       {ImageStatus::kLoaded, 7, 2, 3, Join(ColoursOf(bottom4), ColoursOf(top4)),
        "PCX version 5, 2 planes of 1 bit", 2, 4},
       silent},
      {"3 planes of 1 bit, 8 colours",
       packed(3, 1, {7, 0, 5}, {2, 6, 1}, 2),
       {ImageStatus::kLoaded, 3, 2, 3, Join(ColoursOf({2, 6, 1}), ColoursOf({7, 0, 5})),
        "PCX version 5, 3 planes of 1 bit", 3, 8},
       silent},
      {"1 plane of 4 bits, lines padded",
       packed(1, 4, top16, bottom16, 4, 3),
       {ImageStatus::kLoaded, 5, 2, 3, Join(ColoursOf(bottom16), ColoursOf(top16)),
        "PCX version 3, 1 plane of 4 bits", 4, 16},
       notVersion5},
      {"1 plane of 2 bits",
       packed(1, 2, top4, bottom4, 2, 0),
       {ImageStatus::kLoaded, 7, 2, 3, Join(ColoursOf(bottom4), ColoursOf(top4)),
        "PCX version 0, 1 plane of 2 bits", 2, 4},
       notVersion5},
      {"a 64-pixel line of 4 planes of 1 bit",
       packed(4, 1, Bytes(64, 9), Bytes(64, 6), 8),
       {ImageStatus::kLoaded, 64, 2, 3, Join(ColoursOf(Bytes(64, 6)), ColoursOf(Bytes(64, 9))),
        "PCX version 5, 4 planes of 1 bit", 4, 16},
       silent},
      {"version 4, 1 plane of 8 bits through the palette block",
       FileBytes(PcxFile{.version = 4,
                         .xMax = 1,
                         .bytesPerLine = 2,
                         .data = {7, 0xC1, 0xC8},
                         .trailer = PcxPaletteBlock(colours)}),
       {ImageStatus::kLoaded,
        2,
        1,
        3,
        {7, 3, 3, 0xC8, 0x64, 3},
        "PCX version 4, 1 plane of 8 bits",
        8,
        256},
       notVersion5},
      {"version 3, 3 planes of 8 bits",
       FileBytes(PcxFile{.version = 3, .planes = 3, .data = {1, 2, 3}}),
       {ImageStatus::kLoaded, 1, 1, 3, {1, 2, 3}, "PCX version 3, 3 planes of 8 bits", 24, 0},
       notVersion5},
      {"4 planes of 8 bits are RGBA",
       FileBytes(PcxFile{.xMax = 1, .planes = 4, .bytesPerLine = 2, .data = rgbaPlanes}),
       {ImageStatus::kLoaded,
        2,
        1,
        4,
        {1, 3, 5, 7, 2, 4, 6, 8},
        "PCX version 5, 4 planes of 8 bits",
        32,
        0,
        AlphaVerdict::kStraight},
       {1, 2, 1, 4, {1, 3, 5, 7, 2, 4, 6, 8}}},
      {"cut in the last plane: the pixels it holds, the rest zero",
       Bytes(cutInLastPlane.begin(), cutInLastPlane.begin() + 128 + 5 + 3),
       {ImageStatus::kCutShort, 16, 2, 3,
        Join(ColoursOf(Bytes(8, 7)), Bytes(24, 0), ColoursOf(sevensAndFifteens)),
        "PCX version 5, 4 planes of 1 bit", 4, 16},
       silent},
      {"version 1",
       packed(1, 1, top, bottom, 2, 1),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 1, 1 plane of 1 bit",
        1,
        0,
        AlphaVerdict::kNone,
        1},
       notVersion5},
      {"3 bits a plane",
       FileBytes(PcxFile{.bitsPerPixel = 3, .data = {1}}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 1 plane of 3 bits",
        3,
        0,
        AlphaVerdict::kNone,
        3},
       {1, 1, 1, 1, {1}}},
      {"version 6",
       FileBytes(PcxFile{.version = 6, .data = {1}}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 6, 1 plane of 8 bits",
        8,
        0,
        AlphaVerdict::kNone,
        1},
       notVersion5},
      {"0 bits a plane",
       FileBytes(PcxFile{.bitsPerPixel = 0, .data = {1}}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 1 plane of 0 bits",
        0,
        0,
        AlphaVerdict::kNone,
        3},
       {1, 1, 1, 1, {1}}},
      {"2 planes of 2 bits",
       FileBytes(PcxFile{.bitsPerPixel = 2, .planes = 2, .bytesPerLine = 1}),
       {ImageStatus::kUnsupportedVariant, 0, 0, 0, {}, "PCX version 5, 2 planes of 2 bits", 4, 0},
       {1, 1, 1, 2, {0, 0}}},
      {"2 planes of 4 bits",
       FileBytes(PcxFile{.bitsPerPixel = 4, .planes = 2, .bytesPerLine = 1}),
       {ImageStatus::kUnsupportedVariant, 0, 0, 0, {}, "PCX version 5, 2 planes of 4 bits", 8, 0},
       {1, 1, 1, 2, {0, 0}}},
      {"5 planes of 1 bit",
       FileBytes(PcxFile{.bitsPerPixel = 1, .planes = 5}),
       {ImageStatus::kUnsupportedVariant, 0, 0, 0, {}, "PCX version 5, 5 planes of 1 bit", 5, 0},
       {1, 1, 1, 5, Bytes(5, 0)}},
      {"lines shorter than their packed pixels",
       FileBytes(PcxFile{.bitsPerPixel = 1, .xMax = 16, .bytesPerLine = 2, .data = {1}}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 1 plane of 1 bit",
        1,
        0,
        AlphaVerdict::kNone,
        66},
       silent},
      {"a right edge left of the left of 1 bit",
       FileBytes(PcxFile{.bitsPerPixel = 1, .xMin = 3, .xMax = 1}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 1 plane of 1 bit",
        1,
        0,
        AlphaVerdict::kNone,
        8},
       silent},
      {"a bottom edge above the top of 1 bit",
       FileBytes(PcxFile{.bitsPerPixel = 1, .yMin = 3, .yMax = 1}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 1 plane of 1 bit",
        1,
        0,
        AlphaVerdict::kNone,
        10},
       silent},
      {"no planes of 1 bit",
       FileBytes(PcxFile{.bitsPerPixel = 1, .planes = 0}),
       {ImageStatus::kDamaged,
        0,
        0,
        0,
        {},
        "PCX version 5, 0 planes of 1 bit",
        0,
        0,
        AlphaVerdict::kNone,
        65},
       silent},
      {"an empty picture of 1 bit",
       FileBytes(PcxFile{.bitsPerPixel = 1, .xMin = 1, .xMax = 0}),
       {ImageStatus::kLoaded, 0, 1, 1, {}, "PCX version 5, 1 plane of 1 bit", 1, 0},
       {1, 0, 1, 1, {}}},
  };
  for (const VariantCase& c : cases) {
    ExpectEachReaderGives(kDecoders, std::string("the classic API, ") + c.what, c.file, c.classic,
                          "pic.pcx");
    for (bool plain : {false, true}) {
      // Both decoders and both row orders are tried, four decodes a case, against a single
      // expected picture.
      for (bool topFirst : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.what << (plain ? ", plain" : "") << (topFirst ? ", top row first" : ""));
        EveryVariant got = DecodeEveryVariant(c.file, plain, topFirst);
        const EveryVariant& want = c.expected;
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.variant, want.variant);
        EXPECT_EQ(got.storedBitsPerPixel, want.storedBitsPerPixel);
        EXPECT_EQ(got.damagedAt, want.damagedAt);
        // For a picture that was not decoded, only the status, the variant, the stored bits and
        // the damage offset are compared; the other expected fields are not checked.
        if (want.status != ImageStatus::kLoaded && want.status != ImageStatus::kCutShort) continue;
        EXPECT_EQ(got.paletteEntries, want.paletteEntries);
        EXPECT_EQ(got.alpha, want.alpha);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.components, want.components);
        // A row is width times components bytes, as each component takes one byte. An empty
        // picture has rows of 0 bytes, which `TopFirst` turns into an empty result.
        EXPECT_EQ(got.pixels,
                  topFirst ? TopFirst(want.pixels, want.width * want.components) : want.pixels);
      }
    }
  }
}

// A caller's allocator that has no memory: nothing is decoded.
TEST(ReadPCXTest, TheOptionsApiWithoutMemoryForThePictureDecodesNothing) {
  ImageOptions options;
  options.allocator.allocate = [](size_t, void*) -> void* { return nullptr; };
  // Nothing is ever handed out by `allocate`, so there is nothing to give back.
  options.allocator.release = [](void*, void*) {};
  // A valid picture of one pixel: 0xC4 0x80 sets the top bit in all four planes. The allocation is
  // then what makes the read fail, not the data.
  Bytes file = FileBytes(PcxFile{.bitsPerPixel = 1, .planes = 4, .data = {0xC4, 0x80}});
  ImageResult result = ReadImage(ImageSource::Memory(file.data(), file.size(), "pic.pcx"), options);
  EXPECT_EQ(result.status, ImageStatus::kOutOfMemory);
  EXPECT_EQ(result.pixels, nullptr);
}

// Every sample through ReadImage from memory: each loads, to the classic
// API's picture where the classic API takes it.
TEST(ReadPCXTest, TheOptionsApiLoadsEverySample) {
  for (const SampleImage& sample : SampleImages()) {
    // The samples cover other formats as well; those are passed over here.
    if (sample.name.ends_with(".pcx") == false) continue;
    SCOPED_TRACE(sample.name);
    ImageResult result = ReadImage(
        ImageSource::Memory(sample.bytes.data(), sample.bytes.size(), sample.name.c_str()));
    EXPECT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    Decoded classic = DecodeBytes(ReadPCXFromMemory, sample.bytes);
    // The fact reported by the options API has to agree with what the classic reader does with the
    // same bytes, in both directions.
    EXPECT_EQ(classic.ok, result.facts.classicReadersTake);
    if (classic.ok) {
      // `ReadImage` is called without options here, so this also holds its default row order to
      // the classic bottom row first.
      EXPECT_EQ(classic.pixels, Bytes(result.pixels, result.pixels + result.bytes));
    }
    free(result.pixels);
  }
}

}  // namespace

}  // namespace quorvane::detail
