// The baked cache (BakedCacheOptions): hits and misses, what changes the key
// and what does not, damaged entries, two processes, a folder that cannot
// be written and the size bound, each load's texture held to the one made
// without the cache.
#define GL_GLEXT_PROTOTYPES
#include "BakedCache.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <quorvane/BackgroundLoader.h>
#include <quorvane/TextureContainer.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ContainerFiles.h"
#include "ImageFiles.h"
#include "PictureFiles.h"
#include "StatusNames.h"

// Runs pictures through texture loading with and without a cache folder and compares the GL
// textures that come out. The usual path writes a picture file, loads it uncached for reference,
// then loads it through the cache, checking the reported CacheUse and the texture read back from
// the GL. All loads share the GL context and the texture manager, so textures are released between
// loads; otherwise the manager, not the cache on disk, could answer the next one. Entries are
// found by computing their path again from the file's present bytes and the options, which lets
// tests damage, rename or age them.
extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// What a texture holds, level by level, and how it is read.
struct TextureContent {
  // Taken from the load's result, not asked of the GL; the remaining members are read back from
  // the texture itself.
  unsigned internalFormat = 0;
  std::vector<Bytes> levels;
  GLint swizzle[4] = {};
  // These follow from the options rather than from the levels, so comparing them shows whether a
  // load from an entry still sets up the texture as asked.
  GLint wrap = 0, minFilter = 0, maxLevel = 0;

  // The defaulted comparison covers each member, the swizzle array element by element, so a member
  // added later is compared without a change here.
  bool operator==(const TextureContent& other) const = default;
};

// Must run while the result's texture is alive, so before ReleaseAllTextures. It leaves the
// texture bound and the pack alignment at 1.
TextureContent ContentOf(const TextureResult& result) {
  TextureContent content;
  content.internalFormat = result.internalFormat;
  glBindTexture(GL_TEXTURE_2D, result.texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int level = 0; level < result.levels; ++level) {
    GLint compressed = 0, width = 0, height = 0, size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    Bytes bytes;
    // Compressed levels are fetched as their stored blocks, with the size asked of the GL, so a
    // difference in encoding shows even where the decoded colours would agree.
    if (compressed) {
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
      bytes.resize(static_cast<size_t>(size));
      glGetCompressedTexImage(GL_TEXTURE_2D, level, bytes.data());
    } else {
      // Four bytes a texel whatever the internal format, as the read asks for RGBA: a 37 by 21
      // level takes 37 * 21 * 4 = 3108 bytes.
      bytes.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    }
    content.levels.push_back(bytes);
  }
  // glGetTexImage returns texels without the swizzle applied, so a wrong swizzle would go unseen
  // if it were not compared on its own.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, content.swizzle);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &content.wrap);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &content.minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &content.maxLevel);
  return content;
}

// A result as the cache leaves it alike: all but the texture and the cache's part.
void ExpectSameResult(const TextureResult& cached, const TextureResult& made) {
  // EXPECT rather than ASSERT, so one run reports each field that differs and not just the first.
  EXPECT_EQ(cached.status, made.status);
  EXPECT_EQ(cached.message, made.message);
  EXPECT_EQ(cached.width, made.width);
  EXPECT_EQ(cached.height, made.height);
  EXPECT_EQ(cached.internalFormat, made.internalFormat);
  EXPECT_EQ(cached.levels, made.levels);
  EXPECT_EQ(cached.bytesStored, made.bytesStored);
  EXPECT_EQ(cached.premultiplied, made.premultiplied);
  EXPECT_EQ(cached.readerStatus, made.readerStatus);
  EXPECT_EQ(cached.containerStatus, made.containerStatus);
  EXPECT_EQ(cached.target, made.target);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadFileBytes(const std::string& path) {
  Bytes bytes;
  if (FILE* file = fopen(path.c_str(), "rb")) {
    // The character stays an int until it has been compared with EOF; narrowed to a byte first,
    // 0xFF could no longer be told from the end of the file.
    for (int c; (c = fgetc(file)) != EOF;) bytes.push_back(static_cast<Byte>(c));
    fclose(file);
  }
  return bytes;
}

// A KTX2 file of BC1 blocks that no cache wrote.
Bytes ForeignKtx2(uint32_t size) {
  // The damage test asks for 40, the side of its own picture, so the size alone cannot give this
  // file away as foreign.
  MadeTexture made = Made(TextureFormat::kBC1, size, size, 1, 1, 1);
  return WriteContainer(made.view, {}).bytes;
}

std::vector<std::string> EntriesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  // With the error_code the iterator of a missing folder is the end iterator, so a cache folder
  // never made counts as one without entries. Names are not filtered: a leftover temporary file is
  // listed too.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the list repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

class BakedCacheTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef QUORVANE_HAVE_XXHASH
    // A skip in SetUp keeps the test's body from running, but TearDown still runs, then with an
    // empty folder_.
    GTEST_SKIP() << "this build has no baked cache (no xxHash)";
#endif
    // The process id and the test's name keep tests running at the same time out of each other's
    // folders.
    folder_ =
        fs::temp_directory_path() / ("baked-cache-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again: entries left under the same name would turn an expected
    // kWritten into kRead.
    fs::remove_all(folder_);
  }
  void TearDown() override {
    // Covers a test that returned early from a failed ASSERT with textures still held.
    ReleaseAllTextures();
    // The error_code overloads report failure instead of throwing, so a folder that is already
    // gone does not fail the test.
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  // A picture file in the test's folder, beside the cache's.
  std::string Picture(int components, int width, int height, const char* name = nullptr) {
    PictureFile made = PictureOf(components, width, height);
    fs::create_directories(folder_ / "pictures");
    // Without a name the picture takes the one it was made with. The size bound test passes names
    // because it needs three pictures of one shape side by side.
    std::string path = (folder_ / "pictures" / (name ? name : made.name.c_str())).string();
    EXPECT_TRUE(WriteBytes(path, made.file));
    return path;
  }
  TextureOptions Cached(TextureOptions options) const {
    // Changes just the folder of the copy, so a size bound already set in the options is kept. The
    // folder is not created here; the load has to make it.
    options.bakedCache.folder = (folder_ / "cache").string();
    return options;
  }
  // A load through the cache, the textures released after, so that the
  // next load is not the manager's own cache's.
  TextureResult Load(const std::string& path, const TextureOptions& options,
                     TextureContent* content = nullptr) {
    // The returned result outlives its texture: after the release its texture name must not be
    // used, which is why the content is taken in between.
    TextureResult result = LoadTextureFile(path.c_str(), options);
    EXPECT_EQ(result.status, TextureStatus::kOk) << result.message;
    if (content) *content = ContentOf(result);
    ReleaseAllTextures();
    return result;
  }
  std::string EntryOf(const std::string& path, const TextureOptions& options,
                      unsigned version = kEncoderVersion) {
    // Reads the file anew on each call, so the path follows the file's present bytes; a caller
    // needing the old entry's path must take it before changing the picture. The key is computed
    // from memory, yet has to match the one LoadTextureFile computes from the file.
    Bytes bytes = ReadFileBytes(path);
    return detail::BakedEntryPath(ImageSource::Memory(bytes.data(), bytes.size(), path.c_str()),
                                  options, version);
  }

  fs::path folder_;
};

// No cache folder is set, so this serves as the uncached reference as it stands and through
// Cached() as the cached load.
const TextureOptions kFastMipmaps = {.compression = TextureCompression::kEncoderFast,
                                     .mipmaps = true};

// Each: made without the cache, then written, then read, to the same
// texture and result; from a file and from memory.
TEST_F(BakedCacheTest, AReadEntryMakesTheTextureTheLoadWouldMake) {
  // The cases vary the components, block format and mipmap options, so that entries of pixels and
  // of blocks are both read back.
  struct Case {
    const char* name;
    int components;
    TextureOptions options;
  } cases[] = {
      {"grey, plain", 1, {}},
      {"grey as alpha, BC4 mipmaps",
       1,
       {.compression = TextureCompression::kEncoderFast, .mipmaps = true, .grey = GreyAs::kAlpha}},
      {"grey and alpha in BC3",
       2,
       {.compression = TextureCompression::kEncoderFast, .encoderFormat = BlockFormat::kBC3}},
      {"sRGB grey widened, BC1 mipmaps",
       1,
       {.compression = TextureCompression::kEncoderFast, .mipmaps = true, .srgb = true}},
      {"colour, fast, mipmaps", 3, kFastMipmaps},
      {"alpha premultiplied, plain mipmaps",
       4,
       {.mipmaps = true, .mipmapOptions = {.premultipliedOutput = true}}},
      {"alpha, BC7 level 2",
       4,
       {.compression = TextureCompression::kEncoderBest,
        .encoderFormat = BlockFormat::kBC7,
        .encoderLevel = 2}},
      {"colour compressed by the GL", 3, {.compression = TextureCompression::kByGl}},
      {"a normal map, mipmaps", 3, {.mipmaps = true, .mipmapOptions = {.normalMap = true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither side is a multiple of four or a power of two. Level 0 needs 10 by 6 blocks, the last
    // column and row partly filled, and a full chain rounds down through 18x10, 9x5, 4x2 and 2x1
    // to 1x1.
    std::string path = Picture(c.components, 37, 21);
    TextureContent made, written, read;
    // The first load has no cache folder, hence kNotAsked, and gives the reference for the three
    // cached loads after it.
    TextureResult plain = Load(path, c.options, &made);
    EXPECT_EQ(plain.cache, CacheUse::kNotAsked);
    TextureResult first = Load(path, Cached(c.options), &written);
    EXPECT_EQ(first.cache, CacheUse::kWritten) << first.cacheMessage;
    EXPECT_EQ(first.cacheMessage, "");
    EXPECT_TRUE(fs::is_regular_file(EntryOf(path, Cached(c.options))));
    TextureResult again = Load(path, Cached(c.options), &read);
    EXPECT_EQ(again.cache, CacheUse::kRead) << again.cacheMessage;
    ExpectSameResult(first, plain);
    ExpectSameResult(again, plain);
    EXPECT_TRUE(written == made);
    // An entry holds what the GL is given, so in the case compressed by the GL the driver
    // compresses again on each load and has to arrive at the same blocks.
    EXPECT_TRUE(read == made);
    Bytes bytes = ReadFileBytes(path);
    // The same bytes and name from memory must find the entry the file load wrote. Load() takes
    // only a path, so the content and the release are done by hand.
    TextureResult memory =
        LoadTextureFromMemory(bytes.data(), bytes.size(), path.c_str(), Cached(c.options));
    EXPECT_EQ(memory.cache, CacheUse::kRead) << memory.cacheMessage;
    EXPECT_TRUE(ContentOf(memory) == made);
    ReleaseAllTextures();
    // Removes picture and cache together, so each case starts with nothing stored and its first
    // cached load has to write.
    fs::remove_all(folder_);
  }
}

// Every option that changes the levels changes the key, and so do the
// bytes and the encoder's version; the texture's own state does not.
TEST_F(BakedCacheTest, WhatChangesTheKeyMakesTheLevelsAgain) {
  // Each change is applied to a fresh copy of the base options, so a case tests one option alone.
  // The reading limits lie far above a 24 by 16 picture, whose four-component pixels take 1536
  // bytes against a limit of 1048576: they change the key without refusing the picture.
  struct Case {
    const char* name;
    std::function<void(TextureOptions&)> change;
    bool sameEntry;
  } cases[] = {
      {"best quality", [](TextureOptions& o) { o.compression = TextureCompression::kEncoderBest; },
       false},
      {"no compression", [](TextureOptions& o) { o.compression = TextureCompression::kNone; },
       false},
      {"by the GL", [](TextureOptions& o) { o.compression = TextureCompression::kByGl; }, false},
      {"BC7", [](TextureOptions& o) { o.encoderFormat = BlockFormat::kBC7; }, false},
      {"level 3", [](TextureOptions& o) { o.encoderLevel = 3; }, false},
      {"no mipmaps", [](TextureOptions& o) { o.mipmaps = false; }, false},
      {"Kaiser", [](TextureOptions& o) { o.mipmapOptions.filter = MipmapFilter::kKaiser; }, false},
      {"wrapped edges", [](TextureOptions& o) { o.mipmapOptions.edge = MipmapEdge::kWrap; }, false},
      {"mipmaps in linear light", [](TextureOptions& o) { o.mipmapOptions.srgb = true; }, false},
      {"alpha-weighted", [](TextureOptions& o) { o.mipmapOptions.alphaWeighted = true; }, false},
      {"premultiplied", [](TextureOptions& o) { o.mipmapOptions.premultipliedOutput = true; },
       false},
      {"alpha test", [](TextureOptions& o) { o.mipmapOptions.alphaTestReference = 0.5f; }, false},
      {"normal map", [](TextureOptions& o) { o.mipmapOptions.normalMap = true; }, false},
      {"sRGB", [](TextureOptions& o) { o.srgb = true; }, false},
      {"grey as alpha", [](TextureOptions& o) { o.grey = GreyAs::kAlpha; }, false},
      {"read by content", [](TextureOptions& o) { o.reading.reader = ReaderChoice::kByContent; },
       false},
      {"classic variants", [](TextureOptions& o) { o.reading.variants = Variants::kClassic; },
       false},
      {"4 components", [](TextureOptions& o) { o.reading.components = 4; }, false},
      {"top row first", [](TextureOptions& o) { o.reading.rows = RowOrder::kTopFirst; }, false},
      {"premultiplied reading",
       [](TextureOptions& o) { o.reading.alpha = AlphaForm::kPremultiplied; }, false},
      {"byte limit", [](TextureOptions& o) { o.reading.maxBytes = 1 << 20; }, false},
      {"width limit", [](TextureOptions& o) { o.reading.maxWidth = 1000; }, false},
      {"height limit", [](TextureOptions& o) { o.reading.maxHeight = 1000; }, false},
      {"no orientation", [](TextureOptions& o) { o.reading.applyOrientation = false; }, false},
      {"to sRGB", [](TextureOptions& o) { o.reading.convertToSrgb = true; }, false},
      {"clamped", [](TextureOptions& o) { o.wrap = TextureWrap::kClampToEdge; }, true},
      {"nearest", [](TextureOptions& o) { o.filter = TextureFilter::kNearest; }, true},
      {"a size bound", [](TextureOptions& o) { o.bakedCache.maxBytes = 1 << 30; }, true},
      {"no huge pages", [](TextureOptions& o) { o.reading.hugePages = false; }, true},
  };
  std::string path = Picture(4, 24, 16);
  TextureOptions base = Cached(kFastMipmaps);
  // Stores the base entry, which the cases marked sameEntry must then read.
  EXPECT_EQ(Load(path, base).cache, CacheUse::kWritten);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureOptions changed = base;
    c.change(changed);
    EXPECT_EQ(EntryOf(path, changed) == EntryOf(path, base), c.sameEntry);
    TextureContent content, made;
    TextureResult result = Load(path, changed, &content);
    // Entries of earlier cases stay in the folder, so kWritten shows that a key differs from those
    // of all the cases before it and not just from the base. Two cases giving the same options
    // would fail here.
    EXPECT_EQ(result.cache, c.sameEntry ? CacheUse::kRead : CacheUse::kWritten);
    TextureOptions uncached = changed;
    // Clearing the whole cache part gives the same load without a cache. For clamped and nearest
    // this also shows that the wrap and filter come from the options, though the entry was written
    // under others.
    uncached.bakedCache = {};
    Load(path, uncached, &made);
    EXPECT_TRUE(content == made);
  }
  // The picture's bytes: one byte of the last row changed.
  Bytes bytes = ReadFileBytes(path);
  // Taken before the file is rewritten, since EntryOf works from the file's current bytes.
  std::string before = EntryOf(path, base);
  bytes[bytes.size() - 1] ^= 1;
  ASSERT_TRUE(WriteBytes(path, bytes));
  EXPECT_NE(EntryOf(path, base), before);
  EXPECT_EQ(Load(path, base).cache, CacheUse::kWritten);
  // An entry another encoder wrote, which it names by its version.
  std::string older = EntryOf(path, base, kEncoderVersion - 1);
  fs::rename(EntryOf(path, base), older);
  EXPECT_EQ(Load(path, base).cache, CacheUse::kWritten);
  EXPECT_TRUE(fs::is_regular_file(older));
  EXPECT_TRUE(fs::is_regular_file(EntryOf(path, base)));
}

// A damaged entry is made again, said so, and read the next time.
TEST_F(BakedCacheTest, ADamagedEntryIsMadeAgain) {
  std::string path = Picture(3, 40, 40), other = Picture(4, 40, 40);
  TextureOptions options = Cached(kFastMipmaps);
  TextureContent made;
  Load(path, kFastMipmaps, &made);
  // Each case alters a whole entry's bytes in memory. A cut at 40 bytes falls inside the 80 bytes
  // of a KTX2 header and index. One flipped bit in a level leaves a readable container, so it
  // takes the hash of the levels to notice it.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"cut in its header", [](Bytes& b) { b.resize(40); }},
      {"cut in its levels", [](Bytes& b) { b.resize(b.size() - 100); }},
      {"one byte of a level changed", [](Bytes& b) { b[b.size() - 20] ^= 0x10; }},
      {"foreign bytes", [&](Bytes& b) { b = ReadFileBytes(other); }},
      {"a KTX2 file of no entry", [](Bytes& b) { b = ForeignKtx2(40); }},
      {"another key's entry",
       [&](Bytes& b) {
         // This entry is whole and its hash agrees with its levels; just the key recorded inside
         // differs from the one asked for, so checking the hash alone would accept the wrong
         // picture.
         Load(other, options);
         b = ReadFileBytes(EntryOf(other, options));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ensures a whole entry to damage: the first round writes it, later rounds find the one
    // rebuilt by the round before.
    Load(path, options);
    std::string entry = EntryOf(path, options);
    Bytes bytes = ReadFileBytes(entry);
    c.damage(bytes);
    ASSERT_TRUE(WriteBytes(entry, bytes));
    TextureContent content;
    TextureResult rebuilt = Load(path, options, &content);
    EXPECT_EQ(rebuilt.cache, CacheUse::kRebuilt);
    // rfind from position 0 can match only at the start, so the message must begin with the
    // entry's path.
    EXPECT_EQ(rebuilt.cacheMessage.rfind(entry + ": ", 0), 0u) << rebuilt.cacheMessage;
    EXPECT_TRUE(content == made);
    // A read here shows that the rebuilt entry replaced the damaged one on disk.
    EXPECT_EQ(Load(path, options).cache, CacheUse::kRead);
  }
}

// Two processes loading the same picture at once into an empty folder:
// both load, and the entry left is whole.
TEST_F(BakedCacheTest, TwoProcessesAtOnceBothLoad) {
  std::string path = Picture(3, 1024, 1024);
  std::string cache = Cached({}).bakedCache.folder;
  // How the two processes interleave differs from run to run, so the race is tried three times,
  // each from an empty folder.
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(cache);
    pid_t children[2];
    for (pid_t& child : children) {
      // The argument list has to end in a null pointer. The const_cast below is for posix_spawn's
      // signature, which takes pointers to non-const characters.
      const char* argv[] = {QUORVANE_CACHE_LOAD, path.c_str(), cache.c_str(), nullptr};
      ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
                0);
    }
    // Waiting starts once both children are running; waiting inside the first loop would run them
    // one after the other. A child ended by a signal fails WIFEXITED.
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Both children compute the same key, so they leave one file between them; a second name would
    // be a temporary file or an entry under another key.
    std::vector<std::string> entries = EntriesIn(cache);
    ASSERT_EQ(entries.size(), 1u) << "no temporary file is left";
    // Can be a read only if the children load with options giving the same key as kFastMipmaps, so
    // the two must be changed together.
    EXPECT_EQ(Load(path, Cached(kFastMipmaps)).cache, CacheUse::kRead);
  }
}

// A folder that cannot be written costs the cache, not the load.
TEST_F(BakedCacheTest, AFolderThatCannotBeWrittenCostsOnlyTheCache) {
  std::string path = Picture(3, 20, 20);
  TextureContent made;
  Load(path, kFastMipmaps, &made);
  // A file where the folder would be: even root cannot make it.
  TextureOptions options = Cached(kFastMipmaps);
  fs::create_directories(folder_);
  ASSERT_TRUE(WriteBytes(options.bakedCache.folder, Bytes{1, 2, 3}));
  TextureContent content;
  TextureResult result = Load(path, options, &content);
  EXPECT_EQ(result.cache, CacheUse::kUnwritable);
  EXPECT_NE(result.cacheMessage.find(options.bakedCache.folder), std::string::npos)
      << result.cacheMessage;
  EXPECT_TRUE(content == made);
  // The file has to go before a folder can be made under the same name.
  fs::remove(options.bakedCache.folder);
  // A read-only folder: written nothing, and its entries still read.
  // Root writes into any folder: there cache-load runs as nobody, for whom
  // a folder of root's is read-only.
  fs::create_directories(options.bakedCache.folder);
  if (geteuid() != 0) {
    // Execute permission is needed to open entries by name and read permission to list them;
    // without write permission no file can be created.
    fs::permissions(options.bakedCache.folder, fs::perms::owner_read | fs::perms::owner_exec);
    result = Load(path, options, &content);
    EXPECT_EQ(result.cache, CacheUse::kUnwritable);
    EXPECT_NE(result.cacheMessage.find("Permission denied"), std::string::npos)
        << result.cacheMessage;
    EXPECT_TRUE(content == made);
    EXPECT_TRUE(EntriesIn(options.bakedCache.folder).empty());
    fs::permissions(options.bakedCache.folder, fs::perms::owner_all);
    // Stores an entry while the folder is writable, so that the next load can show a read working
    // once it is read-only again.
    EXPECT_EQ(Load(path, options).cache, CacheUse::kWritten);
    fs::permissions(options.bakedCache.folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Load(path, options).cache, CacheUse::kRead);
    return;
  }
  if (!fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "running as root, which writes into a read-only folder, without setpriv";
  auto asNobody = [&] {
    // Runs the load as user and group 65534 with no extra groups, so that none of root's group
    // rights carry over.
    std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                          std::string(QUORVANE_CACHE_LOAD) + " " + path + " " +
                          options.bakedCache.folder;
    std::string printed;
    FILE* output = popen(command.c_str(), "r");
    for (int c; output && (c = fgetc(output)) != EOF;) printed += static_cast<char>(c);
    // pclose gives 0 only if the command exited with 0, and a popen that failed counts as -1. The
    // load must therefore succeed even when it prints "unwritable".
    EXPECT_EQ(output ? pclose(output) : -1, 0) << command;
    return printed;
  };
  // The other user has to pass through the test's folder to reach the picture and the cache. Read
  // and execute are added to the permissions already there, and write is not.
  fs::permissions(folder_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(asNobody(), "unwritable\n");
  EXPECT_TRUE(EntriesIn(options.bakedCache.folder).empty());
  // Root stores the entry that the other user, still unable to write there, must then read.
  EXPECT_EQ(Load(path, options).cache, CacheUse::kWritten);
  EXPECT_EQ(asNobody(), "read\n");
}

// The bound: the least recently used entries go first, a read counts as a
// use, and an entry larger than the bound is not written.
TEST_F(BakedCacheTest, TheSizeBoundRemovesTheLeastRecentlyUsed) {
  std::vector<std::string> pictures;
  for (const char* name : {"a.tga", "b.tga", "c.tga"}) {
    pictures.push_back(Picture(3, 64, 64, name));
    Bytes bytes = ReadFileBytes(pictures.back());
    // The three pictures are otherwise alike. A last byte of 'a', 'b' or 'c' gives each its own
    // key; without it they would share one entry.
    bytes.back() = static_cast<Byte>(name[0]);
    ASSERT_TRUE(WriteBytes(pictures.back(), bytes));
  }
  const std::string &a = pictures[0], &b = pictures[1], &c = pictures[2];
  TextureOptions options = Cached(kFastMipmaps);
  Load(a, options);
  uintmax_t entry = fs::file_size(EntryOf(a, options));
  // Room for two entries but not three. With entries of 3000 bytes the bound is 7500: three take
  // 9000, and removing one brings them to 6000. The entries are equally long, as the pictures have
  // one shape. The bound is not in the key, so EntryOf still finds the entry written before it was
  // set.
  options.bakedCache.maxBytes = entry * 2 + entry / 2;
  Load(b, options);
  // Sets an entry's last write time back, which is what the cache orders its entries by; without
  // it the loads could lie too close together to tell apart.
  auto age = [&](const std::string& picture, int hours) {
    fs::last_write_time(EntryOf(picture, options),
                        fs::file_time_type::clock::now() - std::chrono::hours(hours));
  };
  age(a, 2);
  age(b, 1);
  // Before this read a is the older, at two hours against one for b. The read has to renew it, so
  // that b is the one removed when c is written.
  EXPECT_EQ(Load(a, options).cache, CacheUse::kRead);
  EXPECT_EQ(Load(c, options).cache, CacheUse::kWritten);
  EXPECT_TRUE(fs::exists(EntryOf(a, options)));
  EXPECT_FALSE(fs::exists(EntryOf(b, options)));
  EXPECT_TRUE(fs::exists(EntryOf(c, options)));
  // One byte too small for a single entry. Loading b puts this to the test because its entry was
  // just removed; a picture still stored would be read and never reach the write.
  options.bakedCache.maxBytes = entry - 1;
  TextureResult larger = Load(b, options);
  EXPECT_EQ(larger.cache, CacheUse::kUnwritable);
  EXPECT_NE(larger.cacheMessage.find("more than the cache's bound"), std::string::npos)
      << larger.cacheMessage;
  // The entries of a and c stay, though together they exceed the new bound: a write that is
  // refused removes nothing.
  EXPECT_EQ(EntriesIn(options.bakedCache.folder).size(), 2u);
}

// What the cache does not keep, and the background loader through it.
TEST_F(BakedCacheTest, ContainersAndCutPicturesAreNotKeptAndTheBackgroundLoaderUsesIt) {
  std::string container = (folder_ / "sky.ktx2").string();
  // No picture has been written yet, so the folder does not exist.
  fs::create_directories(folder_);
  ASSERT_TRUE(WriteBytes(container, ForeignKtx2(8)));
  EXPECT_EQ(Load(container, Cached({})).cache, CacheUse::kNotKept);
  std::string cut = Picture(3, 16, 16, "cut.tga");
  Bytes bytes = ReadFileBytes(cut);
  bytes.resize(bytes.size() - 30);
  ASSERT_TRUE(WriteBytes(cut, bytes));
  // Load() still expects kOk: a picture cut short gives a texture, and the shortfall shows only in
  // readerStatus.
  TextureResult cutShort = Load(cut, Cached({}));
  EXPECT_EQ(cutShort.readerStatus, ImageStatus::kCutShort);
  EXPECT_EQ(cutShort.cache, CacheUse::kNotKept);
  EXPECT_TRUE(EntriesIn(Cached({}).bakedCache.folder).empty());

  std::string path = Picture(4, 300, 200);
  BackgroundLoader* loader = StartBackgroundLoader({.threads = 2});
  // The order matters: the first request has to write the entry that the second one reads.
  for (CacheUse expected : {CacheUse::kWritten, CacheUse::kRead}) {
    RequestTexture(loader, path.c_str(), Cached(kFastMipmaps));
    std::vector<FinishedLoad> done;
    while (done.empty()) done = UploadReadyTextures(loader, std::chrono::milliseconds(50));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].result.status, TextureStatus::kOk) << done[0].result.message;
    EXPECT_EQ(done[0].result.cache, expected) << done[0].result.cacheMessage;
    // Without the release the second request could be answered by the texture still held, and the
    // entry would not be read.
    ReleaseAllTextures();
  }
  StopBackgroundLoader(loader);
}

// A plain TEST without the fixture, so it also runs in a build without xxHash, where the tests of
// the fixture are skipped.
TEST(BakedCacheNames, EveryUseHasAName) {
  // The read-only folder test compares cache-load's printed output with two of these names, so
  // renaming "read" or "unwritable" affects it as well.
  test::ExpectStatusNames<CacheUse>({{CacheUse::kNotAsked, "not-asked"},
                                     {CacheUse::kNotKept, "not-kept"},
                                     {CacheUse::kRead, "read"},
                                     {CacheUse::kWritten, "written"},
                                     {CacheUse::kRebuilt, "rebuilt"},
                                     {CacheUse::kUnwritable, "unwritable"},
                                     {CacheUse::kUnavailable, "unavailable"}});
}

}  // namespace
}  // namespace quorvane
