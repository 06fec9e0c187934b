// The background loader in a surfaceless EGL context, compatibility or 3.3
// core (--context=egl or egl-core), or a GLUT window's GLX one (glx):
// requests from several threads, shared loads, failures, cancellation at
// each stage, releases and stops with requests pending, the budget, large
// textures streamed in pieces and drawn before they are complete, and
// textures equal byte for byte to those the synchronous calls make.
#include <gtest/gtest.h>
#include <quorvane/BackgroundLoader.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ContainerFiles.h"
#include "DrawnTexture.h"
#include "EglTestContext.h"
#include "GlTestWindow.h"
#include "ImageFiles.h"
#include "PendingGlErrors.h"
#include "PictureFiles.h"
#include "StatusNames.h"
#include "TexturePreparation.h"
#include "UnwrittenFifo.h"

namespace quorvane {
namespace {

using std::chrono::microseconds;

// A loader stopped at the end of its scope, as a program stops it.
class Loader {
 public:
  explicit Loader(int threads = 0) : loader_(StartBackgroundLoader({.threads = threads})) {}
  // Runs on any exit from the scope, also the early return of a failed ASSERT. A Loader local to a
  // test body is therefore stopped before TearDown releases the textures.
  ~Loader() { StopBackgroundLoader(loader_); }
  // A copy would hold the same pointer, and the two destructors would stop one loader twice.
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  BackgroundLoader* get() const { return loader_; }

 private:
  BackgroundLoader* loader_;
};

class BackgroundLoaderTest : public testing::Test {
 protected:
  // The tests reuse file names such as large.tga and busy.tga, and a request for a texture already
  // loaded is answered without reading the file. Releasing here keeps one test's textures from
  // answering the next test's requests.
  void TearDown() override { ReleaseAllTextures(); }
};

// Every request reported, as a frame loop would collect them; the
// cancelled too, which the first call reports.
std::map<LoadTicket, FinishedLoad> Drain(BackgroundLoader* loader) {
  std::map<LoadTicket, FinishedLoad> finished;
  // Uploads once before looking at the count, as cancelled requests no longer count as pending:
  // with those alone left, a loop that tested first would return an empty map.
  do {
    std::vector<FinishedLoad> frame = UploadReadyTextures(loader, microseconds(2000));
    // An empty frame means that the workers are still preparing or that the call sent a piece of a
    // texture without finishing it. Either way the thread gives way to the workers before it asks
    // again.
    if (frame.empty()) std::this_thread::yield();
    for (FinishedLoad& done : frame) {
      // Checked before the assignment below, which would overwrite an earlier report of the same
      // ticket without a trace.
      EXPECT_EQ(finished.count(done.ticket), 0u) << "ticket " << done.ticket << " reported twice";
      finished[done.ticket] = std::move(done);
    }
  } while (PendingLoads(loader) > 0);
  return finished;
}

// Waits, without uploading, until the request is past `state`.
LoadState WaitPast(BackgroundLoader* loader, LoadTicket ticket, LoadState state) {
  // Polls and returns the first state seen that differs from `state`. It is no promise of the next
  // state in order: waiting past kQueued can return kReady if the preparation ended between two
  // polls. There is no time limit, so a request stuck in `state` hangs the test.
  LoadState now;
  while ((now = LoadStateOf(loader, ticket)) == state) std::this_thread::yield();
  return now;
}

// Waits, without uploading, until the request is prepared.
void WaitTillReady(BackgroundLoader* loader, LoadTicket ticket) {
  // Two waits, since the request may be seen in either state or in neither. If it is ready
  // already, both return at once. A request that fails while being prepared ends the second wait
  // with kFailed, which the check reports.
  WaitPast(loader, ticket, LoadState::kQueued);
  EXPECT_EQ(WaitPast(loader, ticket, LoadState::kPreparing), LoadState::kReady);
}

// The picture's file written, under its own name or `name`.
PictureFile Written(PictureFile picture, const std::string& name = "") {
  // `picture` is the function's own copy, so the caller's keeps its name. Callers must use the
  // returned one to request the file written here.
  if (!name.empty()) picture.name = name;
  // EXPECT, as ASSERT returns without a value and so cannot stand in a function that returns one.
  EXPECT_TRUE(WriteBytes(picture.name, picture.file));
  return picture;
}

// What a texture holds: its parameters, and each level's bytes as the GL
// gives them back, blocks for a compressed level.
struct Stored {
  // Five sampling parameters and four swizzles, then width, height, depth and format for each
  // image of each level. A 2D texture of 6 levels gives 9 + 6 * 4 = 33 values.
  std::vector<GLint> parameters;
  // One entry for each image: a 2D or array texture has one a level, a cube map six.
  std::vector<Bytes> levels;

  bool operator==(const Stored&) const = default;
};

// Asks the GL for the components the texture stores and no more. Formats not named here are read
// as RGBA, four bytes a pixel, the most that Read's buffer has room for.
GLenum PixelFormatOf(GLint internalFormat) {
  switch (internalFormat) {
    case GL_R8:
      return GL_RED;
    case GL_RG8:
      return GL_RG;
    case GL_RGB8:
    case GL_SRGB8:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

// Of a texture of any target: a cube map's levels face by face.
Stored Read(const TextureResult& result) {
  // Needs the context current and `levels` filled in by a successful load. It reads through the
  // texture's own target, and leaves nothing bound to that target and the pack alignment at 1.
  Stored stored;
  GLenum target = result.target;
  glBindTexture(target, result.texture);
  for (GLenum name : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MIN_FILTER,
                      GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MAX_LEVEL}) {
    GLint value = 0;
    glGetTexParameteriv(target, name, &value);
    stored.parameters.push_back(value);
  }
  GLint swizzle[4] = {};
  glGetTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  stored.parameters.insert(stored.parameters.end(), swizzle, swizzle + 4);
  // The default of 4 would pad rows: 37 RGB pixels take 111 bytes, which the GL would write as
  // 112. With 1 the rows are packed and fit the buffer sized from width and height.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Level queries and readbacks take the target itself for 2D and array textures, but one face at
  // a time for a cube map, whose six face targets have consecutive values.
  std::vector<GLenum> images = {target};
  if (target == GL_TEXTURE_CUBE_MAP) {
    images.clear();
    for (GLenum face = 0; face < 6; ++face) images.push_back(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
  }
  // The images of one level come together: for a cube map entry 6 * level + face, so entry 7 is
  // the second face of level 1. Both textures compared are read in this order, so equal indexes
  // mean the same image.
  for (int level = 0; level < result.levels; ++level) {
    for (GLenum image : images) {
      // Depth is 1 for a 2D image and the number of layers for an array, so one product below
      // gives the size of either.
      GLint width = 0, height = 0, depth = 0, format = 0, compressed = 0;
      glGetTexLevelParameteriv(image, level, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(image, level, GL_TEXTURE_HEIGHT, &height);
      glGetTexLevelParameteriv(image, level, GL_TEXTURE_DEPTH, &depth);
      glGetTexLevelParameteriv(image, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
      glGetTexLevelParameteriv(image, level, GL_TEXTURE_COMPRESSED, &compressed);
      stored.parameters.insert(stored.parameters.end(), {width, height, depth, format});
      Bytes bytes;
      if (compressed) {
        GLint size = 0;
        glGetTexLevelParameteriv(image, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        // The GL gives the size of the blocks, so partial blocks at the edges of odd sizes need no
        // arithmetic here.
        bytes.resize(static_cast<size_t>(size));
        glGetCompressedTexImage(image, level, bytes.data());
      } else {
        // Four bytes a pixel whatever the format. An R8 level of 37 x 21 fills 777 of its 3108
        // bytes; the rest stay zero from the resize, alike in both textures compared.
        bytes.resize(static_cast<size_t>(width) * static_cast<size_t>(height) *
                     static_cast<size_t>(depth) * 4);
        glGetTexImage(image, level, PixelFormatOf(format), GL_UNSIGNED_BYTE, bytes.data());
      }
      stored.levels.push_back(bytes);
    }
  }
  glBindTexture(target, 0);
  return stored;
}

// Every kind of picture, each from a file or from memory, with options of
// each kind; odd sizes, so that the last blocks and levels are partial.
struct Load {
  // Holds the file's bytes as well as its name, so the same picture can be asked for either way.
  // For a load from memory the name still goes along.
  PictureFile picture;
  bool fromMemory;
  TextureOptions options;
};

// Writes each file it names and returns 56 loads: 9 options each for the pictures of one and two
// components, 10 each for the other three, which is 48, and four containers from a file and from
// memory. Callers rely on loads[0] and loads[2] being loads from files.
std::vector<Load> EveryKindOfLoad() {
  const TextureOptions options[] = {
      {},
      {.mipmaps = true},
      {.compression = TextureCompression::kEncoderFast, .mipmaps = true},
      {.compression = TextureCompression::kEncoderBest},
      {.compression = TextureCompression::kByGl, .mipmaps = true},
      {.mipmaps = true, .srgb = true},
      {.grey = GreyAs::kAlpha,
       .wrap = TextureWrap::kClampToEdge,
       .filter = TextureFilter::kNearest},
      {.compression = TextureCompression::kEncoderFast,
       .encoderFormat = BlockFormat::kBC7,
       .encoderLevel = 3,
       .mipmaps = true,
       .mipmapOptions = {.filter = MipmapFilter::kLanczos3, .premultipliedOutput = true}},
      {.mipmaps = true,
       .mipmapOptions = {.filter = MipmapFilter::kKaiser,
                         .edge = MipmapEdge::kWrap,
                         .alphaWeighted = true,
                         .alphaTestReference = 0.5f}},
      {.compression = TextureCompression::kEncoderFast,
       .mipmaps = true,
       .mipmapOptions = {.filter = MipmapFilter::kMitchell, .normalMap = true}},
  };
  std::vector<Load> loads;
  // Counts the loads pushed, not the options tried, and so alternates file and memory: the first
  // is from a file, the second from memory. The nine loads of the first picture are an odd number,
  // so the second picture begins with memory and the same options get the other source.
  int kind = 0;
  // The fifth picture has four components like the fourth, but no transparency. The last of the
  // options, the normal map, is left out for the pictures of one and two components.
  for (auto [components, opaque] :
       {std::pair{1, false}, {2, false}, {3, false}, {4, false}, {4, true}}) {
    PictureFile picture = Written(PictureOf(components, 37, 21, opaque));
    for (const TextureOptions& option : options)
      if (components >= 3 || !option.mipmapOptions.normalMap)
        loads.push_back({picture, ++kind % 2 == 0, option});
  }
  // Containers: a 2D texture streamed in several pieces, a cube map and
  // an array, which go whole.
  struct Container {
    // The name's extension agrees with `kind`. Each level count is a full chain down to 1 x 1: 11
    // for 1024 x 512, 6 for 37 x 21, 5 for 16 x 16 and 4 for 8 x 4.
    const char* name;
    MadeTexture made;
    ContainerKind kind;
  } containers[] = {
      {"large.dds", Made(TextureFormat::kBC1, 1024, 512, 11, 1, 1), ContainerKind::kDds},
      {"pixels.ktx2", Made(TextureFormat::kR8G8B8A8, 37, 21, 6, 1, 1), ContainerKind::kKtx2},
      {"cube.ktx2", Made(TextureFormat::kBC3, 16, 16, 5, 1, 6), ContainerKind::kKtx2},
      {"array.dds", Made(TextureFormat::kB8G8R8A8, 8, 4, 4, 3, 1), ContainerKind::kDds},
  };
  for (const Container& container : containers) {
    PictureFile file{container.name,
                     WriteContainer(container.made.view, {.kind = container.kind}).bytes};
    Written(file);
    // Containers are asked for with the default options, from both sources, and so share nothing
    // with the alternation above.
    for (bool fromMemory : {false, true}) loads.push_back({file, fromMemory, {}});
  }
  return loads;
}

// Can run on any thread, as AskFromThreads has it do; the GL is touched later, by
// UploadReadyTextures on the test's thread.
LoadTicket Ask(BackgroundLoader* loader, const Load& load) {
  const PictureFile& picture = load.picture;
  if (load.fromMemory)
    return RequestTextureFromMemory(loader, picture.file.data(), picture.file.size(),
                                    picture.name.c_str(), load.options);
  return RequestTexture(loader, picture.name.c_str(), load.options);
}

// The counterpart of Ask with the same name, bytes and options, so that differences between the
// two results come from the way of loading. It runs on the thread that has the context.
TextureResult LoadNow(const Load& load) {
  const PictureFile& picture = load.picture;
  if (load.fromMemory)
    return LoadTextureFromMemory(picture.file.data(), picture.file.size(), picture.name.c_str(),
                                 load.options);
  return LoadTextureFile(picture.name.c_str(), load.options);
}

// Requests each load from one of `threads` threads at once; the tickets
// in the order of `loads`.
std::vector<LoadTicket> AskFromThreads(BackgroundLoader* loader, const std::vector<Load>& loads,
                                       int threads) {
  // Full size from the start: each thread then writes elements of its own, with no reallocation
  // and no lock.
  std::vector<LoadTicket> tickets(loads.size());
  std::vector<std::thread> askers;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. The
    // rest is by reference, which the joins below allow.
    askers.emplace_back([&, t] {
      // Each thread takes every `threads`-th load: of 4 threads, thread 1 asks for loads 1, 5, 9
      // and so on. Neighbouring loads are thus requested at about the same time, and no index is
      // taken twice.
      for (size_t i = static_cast<size_t>(t); i < loads.size(); i += static_cast<size_t>(threads))
        tickets[i] = Ask(loader, loads[i]);
    });
  }
  // The threads use this function's locals, so they must end before it returns. After the joins
  // all the tickets are filled in.
  for (std::thread& asker : askers) asker.join();
  return tickets;
}

// Leaves out `texture`, since the two results may be separate textures with names of their own;
// their contents are compared with Read.
void ExpectSameResult(const TextureResult& background, const TextureResult& now) {
  EXPECT_EQ(background.status, now.status) << background.message;
  EXPECT_EQ(background.message, now.message);
  EXPECT_EQ(background.width, now.width);
  EXPECT_EQ(background.height, now.height);
  EXPECT_EQ(background.internalFormat, now.internalFormat);
  EXPECT_EQ(background.levels, now.levels);
  EXPECT_EQ(background.bytesStored, now.bytesStored);
  EXPECT_EQ(background.premultiplied, now.premultiplied);
  EXPECT_EQ(background.readerStatus, now.readerStatus);
  EXPECT_EQ(background.missingBytes, now.missingBytes);
  EXPECT_EQ(background.containerStatus, now.containerStatus);
  EXPECT_EQ(background.target, now.target);
  EXPECT_EQ(background.layers, now.layers);
  EXPECT_EQ(background.faces, now.faces);
  EXPECT_EQ(background.decodedOnCpu, now.decodedOnCpu);
}

TEST_F(BackgroundLoaderTest, TexturesAreThoseTheSynchronousCallsMakeByteForByte) {
  std::vector<Load> loads = EveryKindOfLoad();
  Loader loader;
  std::vector<LoadTicket> tickets = AskFromThreads(loader.get(), loads, 4);
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  // As many reports as loads means that no ticket was given twice and that no request was lost, so
  // the lookups by ticket below find real entries.
  ASSERT_EQ(finished.size(), loads.size());
  std::vector<Stored> stored;
  std::vector<TextureResult> results;
  for (size_t i = 0; i < loads.size(); ++i) {
    const FinishedLoad& done = finished[tickets[i]];
    EXPECT_EQ(done.name, loads[i].picture.name);
    ASSERT_EQ(done.result.status, TextureStatus::kOk) << done.result.message;
    EXPECT_EQ(LoadStateOf(loader.get(), tickets[i]), LoadState::kDone);
    // The contents are copied out now because the textures are deleted before the synchronous
    // loads begin.
    stored.push_back(Read(done.result));
    results.push_back(done.result);
  }
  // Without this the synchronous calls would be handed the textures the background loader made,
  // and each would be compared with itself.
  ReleaseAllTextures();
  for (size_t i = 0; i < loads.size(); ++i) {
    SCOPED_TRACE(loads[i].picture.name + (loads[i].fromMemory ? " from memory, load " : ", load ") +
                 std::to_string(i));
    TextureResult now = LoadNow(loads[i]);
    ASSERT_EQ(now.status, TextureStatus::kOk) << now.message;
    ExpectSameResult(results[i], now);
    Stored again = Read(now);
    EXPECT_EQ(again.parameters, stored[i].parameters);
    ASSERT_EQ(again.levels.size(), stored[i].levels.size());
    for (size_t level = 0; level < again.levels.size(); ++level) {
      // Mesa's own compressor reads past a level narrower or lower than a
      // block: two synchronous loads of one file differ there too.
      int width = std::max(1, now.width >> level), height = std::max(1, now.height >> level);
      // The 37 x 21 picture has levels of 37 x 21, 18 x 10, 9 x 5, 4 x 2, 2 x 1 and 1 x 1, so the
      // last three are passed over. For the cube map the index counts faces too, but that load
      // does not ask for kByGl, and its width and height here go unused.
      if (loads[i].options.compression == TextureCompression::kByGl && (width < 4 || height < 4))
        continue;
      // Compared inside EXPECT_TRUE, so that a failure names the level instead of printing
      // thousands of bytes.
      EXPECT_TRUE(again.levels[level] == stored[i].levels[level]) << "level " << level;
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BackgroundLoaderTest, FailuresSayWhatTheSynchronousCallsSayAndLeaveNothing) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // A file left by an earlier run would turn this failure into a success.
  remove("missing.bmp");
  ASSERT_TRUE(WriteBytes("damaged.tga", {'n', 'o'}));
  ASSERT_TRUE(WriteBytes("five.pcx", FileBytes(PcxFile{.planes = 5, .data = {1, 2, 3, 4, 5}})));
  // One pixel wider than this context's limit and one row high, so the file stays small however
  // large the limit is.
  PictureFile tooWide = Written(PictureOf(3, largest + 1, 1), "wide.tga");
  remove("photo.gif");
  const Bytes damaged = {'n', 'o'};
  // With this choice the name settles the matter: photo.gif is refused as kUnsupportedName whether
  // from a file or from memory. With the default options the same two requests end as kUnreadable.
  const TextureOptions byName = {.reading = {.reader = ReaderChoice::kByName}};
  // Refused as kInvalidOptions even for five.pcx and the damaged bytes, which with default options
  // fail for reasons of their own. The cases thus also fix which of two failures is reported.
  const TextureOptions sixComponents = {.reading = {.components = 6}};
  // From memory, each case passes the two damaged bytes under its name, which need not be a
  // file's. The null name is tried for a file request.
  struct Case {
    const char* name;
    bool fromMemory;
    TextureOptions options;
    TextureStatus status;
  } cases[] = {
      {"missing.bmp", false, {}, TextureStatus::kUnreadable},
      {"damaged.tga", false, {}, TextureStatus::kUnreadable},
      {"damaged.pcx", true, {}, TextureStatus::kUnreadable},
      {"photo.gif", false, byName, TextureStatus::kUnsupportedName},
      {"photo.gif", true, byName, TextureStatus::kUnsupportedName},
      {"photo.gif", false, {}, TextureStatus::kUnreadable},
      {"photo.gif", true, {}, TextureStatus::kUnreadable},
      {nullptr, false, {}, TextureStatus::kUnsupportedName},
      {"five.pcx", false, {}, TextureStatus::kUnsupportedPixels},
      {"wide.tga", false, {}, TextureStatus::kTooLarge},
      {"five.pcx", false, sixComponents, TextureStatus::kInvalidOptions},
      {"damaged.pcx", true, sixComponents, TextureStatus::kInvalidOptions},
  };
  Loader loader;
  std::vector<LoadTicket> tickets;
  for (const Case& c : cases)
    tickets.push_back(c.fromMemory ? RequestTextureFromMemory(loader.get(), damaged.data(),
                                                              damaged.size(), c.name, c.options)
                                   : RequestTexture(loader.get(), c.name, c.options));
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + ", case " + std::to_string(i));
    const TextureResult& result = finished[tickets[i]].result;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.texture, 0u);
    // The state outlives the report: a ticket already collected by Drain still tells how its
    // request ended.
    EXPECT_EQ(LoadStateOf(loader.get(), tickets[i]), LoadState::kFailed);
    // The same request made synchronously after the background one has failed. It must fail with
    // the same words, which also shows that the background failure left no texture to share.
    TextureResult now =
        c.fromMemory ? LoadTextureFromMemory(damaged.data(), damaged.size(), c.name, c.options)
                     : LoadTextureFile(c.name, c.options);
    EXPECT_EQ(result.message, now.message);
    EXPECT_EQ(result.readerStatus, now.readerStatus);
  }
  // Nothing recorded: the names load once their files are good.
  Written(PictureOf(1, 4, 4), "missing.bmp");
  // Overwrites the damaged bytes under the same name, so a remembered failure would show as a
  // wrong status below.
  Written(PictureOf(3, 4, 4), "damaged.tga");
  // Ends as the newest ticket. The one after it has therefore not been given to anyone when its
  // state is asked for below.
  LoadTicket last = 0;
  for (const char* name : {"missing.bmp", "damaged.tga"}) {
    last = RequestTexture(loader.get(), name);
    EXPECT_EQ(Drain(loader.get())[last].result.status, TextureStatus::kOk) << name;
  }
  EXPECT_EQ(LoadStateOf(loader.get(), last), LoadState::kDone);
  // Tickets never given.
  EXPECT_EQ(LoadStateOf(loader.get(), 0), LoadState::kUnknown);
  EXPECT_EQ(LoadStateOf(loader.get(), last + 1), LoadState::kUnknown);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BackgroundLoaderTest, AFileCutShortSaysSoAsTheSynchronousCallsSay) {
  // A 4 x 2 picture of three bytes a pixel needs 24 bytes and the file has 3 * 5 = 15, so 9 are
  // missing: five of the eight pixels are there.
  const Bytes shortTga = FileBytes(TgaFile{.width = 4, .height = 2, .pixels = Bytes(3 * 5, 9)});
  ASSERT_TRUE(WriteBytes("short.tga", shortTga));
  Loader loader;
  LoadTicket fromFile = RequestTexture(loader.get(), "short.tga");
  LoadTicket fromMemory =
      RequestTextureFromMemory(loader.get(), shortTga.data(), shortTga.size(), "short.tga");
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  for (LoadTicket ticket : {fromFile, fromMemory}) {
    const TextureResult& result = finished[ticket].result;
    // A picture cut short still makes a texture, so the status is kOk and the loss is told by
    // readerStatus, missingBytes and the message.
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.readerStatus, ImageStatus::kCutShort);
    EXPECT_EQ(result.missingBytes, 9u);
    EXPECT_EQ(result.message,
              "short.tga: the file ends early: 9 of the picture's 24 bytes are missing and left "
              "black");
  }
  remove("short.tga");
}

// A FIFO that no one writes, named by a request, is refused without a
// wait: it holds up neither a worker nor a stop.
TEST_F(BackgroundLoaderTest, AFifoHoldsUpNeitherAWorkerNorTheStop) {
  UnwrittenFifo fifo("fifo.tga");
  ASSERT_TRUE(fifo.made());
  // A single worker, so that one held up by the FIFO would leave nobody to do anything else.
  Loader loader(1);
  LoadTicket ticket = RequestTexture(loader.get(), "fifo.tga");
  EXPECT_TRUE(fifo.ReturnsUnaided([&] {
    // One wait for each state in which a blocked request could stay. The outcome is checked after
    // the drain, which alone reports it.
    WaitPast(loader.get(), ticket, LoadState::kQueued);
    WaitPast(loader.get(), ticket, LoadState::kPreparing);
  }));
  TextureResult result = Drain(loader.get())[ticket].result;
  EXPECT_EQ(result.status, TextureStatus::kUnreadable);
  EXPECT_EQ(result.readerStatus, ImageStatus::kUnreadable);
  EXPECT_EQ(result.message, "fifo.tga: cannot be read: not a regular file");
  EXPECT_TRUE(fifo.ReturnsUnaided([] {
    BackgroundLoader* stopped = StartBackgroundLoader({.threads = 2});
    LoadTicket first = RequestTexture(stopped, "fifo.tga");
    // Other options make this a load of its own rather than a share in the first, so each of the
    // two workers can have a FIFO to deal with.
    RequestTexture(stopped, "fifo.tga", {.mipmaps = true});
    // Stops once the first request has left the queue, so that the stop can meet a worker already
    // at the FIFO and not merely an idle one.
    WaitPast(stopped, first, LoadState::kQueued);
    StopBackgroundLoader(stopped);
  }));
}

TEST_F(BackgroundLoaderTest, RequestsFromManyThreadsShareOneLoadAndTextureEach) {
  // Ten kinds: four pictures from file and from memory, then the missing file at index 8 and the
  // compressed one at index 9. The checks below count on these places.
  std::vector<Load> kinds;
  for (int components = 1; components <= 4; ++components) {
    PictureFile picture = Written(PictureOf(components, 9, 7));
    for (bool fromMemory : {false, true}) kinds.push_back({picture, fromMemory, {.mipmaps = true}});
  }
  PictureFile missing = PictureOf(3, 2, 2);
  missing.name = "nowhere.tga";
  remove("nowhere.tga");
  kinds.push_back({missing, false, {}});
  kinds.push_back({Written(PictureOf(3, 2, 2), "small.tga"),
                   false,
                   {.compression = TextureCompression::kEncoderFast}});
  std::vector<Load> loads;
  // Whole rounds one after another, 60 requests in all, so request i is of kind i % 10 and each
  // kind is asked for six times.
  for (int round = 0; round < 6; ++round) loads.insert(loads.end(), kinds.begin(), kinds.end());
  Loader loader;
  std::vector<LoadTicket> tickets = AskFromThreads(loader.get(), loads, 8);
  // Requests that share a load still have tickets of their own, each reported and cancelled by
  // itself.
  EXPECT_EQ(std::set<LoadTicket>(tickets.begin(), tickets.end()).size(), loads.size());
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  ASSERT_EQ(finished.size(), loads.size());
  // Each kind's requests got one texture, or failed alike.
  std::map<size_t, TextureResult> byKind;
  for (size_t i = 0; i < loads.size(); ++i) {
    size_t kind = i % kinds.size();
    const TextureResult& result = finished[tickets[i]].result;
    // The first result of a kind is the measure for its other five, the failed kind included:
    // there the texture is 0 for all and the messages agree.
    if (!byKind.count(kind)) byKind[kind] = result;
    EXPECT_EQ(result.texture, byKind[kind].texture) << "kind " << kind;
    EXPECT_EQ(result.message, byKind[kind].message) << "kind " << kind;
  }
  std::set<unsigned int> textures;
  for (const auto& [kind, result] : byKind)
    if (result.status == TextureStatus::kOk) textures.insert(result.texture);
  // Nine textures from ten kinds, as the missing file makes none. It also shows that the same
  // picture from a file and from memory is not shared between the two.
  EXPECT_EQ(textures.size(), kinds.size() - 1);
  EXPECT_EQ(byKind[kinds.size() - 2].status, TextureStatus::kUnreadable);
  // Loaded already: a request shares the texture without reading the file.
  for (const Load& kind : kinds) remove(kind.picture.name.c_str());
  // Kind 0 is a load from a file that has just been removed, so an answer with a texture can come
  // from the one already loaded and from nowhere else.
  LoadTicket cached = Ask(loader.get(), kinds[0]);
  EXPECT_EQ(Drain(loader.get())[cached].result.texture, byKind[0].texture);
  // Each request counted one user: the texture goes with the last release.
  unsigned int first = byKind[0].texture;
  // Six rounds and the request just answered make seven users. Six releases here must leave the
  // texture alive, and the seventh below deletes it.
  for (int users = 6 + 1; users > 1; --users) {
    EXPECT_TRUE(ReleaseTexture(first));
    EXPECT_TRUE(glIsTexture(first));
  }
  EXPECT_TRUE(ReleaseTexture(first));
  EXPECT_FALSE(glIsTexture(first));
}

TEST_F(BackgroundLoaderTest, CancelledBeforeDuringOrAfterTheWorkIsNeverReportedNorKept) {
  // One worker, kept busy by a picture that takes a while to compress.
  Loader loader(1);
  const TextureOptions slow = {.compression = TextureCompression::kEncoderBest, .mipmaps = true};
  PictureFile busy = Written(PictureOf(3, 192, 192), "busy.tga");
  PictureFile queued = Written(PictureOf(3, 8, 8), "queued.tga");
  PictureFile prepared = Written(PictureOf(4, 8, 8), "prepared.tga");
  PictureFile done = Written(PictureOf(1, 8, 8), "done.bmp");
  PictureFile shared = Written(PictureOf(2, 8, 8), "shared.pcx");

  // Asked for first, so that the sole worker takes it up and the next request stays in the queue.
  // The check that follows relies on this compression lasting longer than a few calls.
  LoadTicket duringTicket = RequestTexture(loader.get(), busy.name.c_str(), slow);
  LoadTicket beforeTicket = RequestTexture(loader.get(), queued.name.c_str());
  EXPECT_EQ(LoadStateOf(loader.get(), beforeTicket), LoadState::kQueued);
  EXPECT_EQ(PendingLoads(loader.get()), 2u);
  EXPECT_TRUE(CancelLoad(loader.get(), beforeTicket));
  // Counted out at once, before any upload call has reported the cancellation.
  EXPECT_EQ(PendingLoads(loader.get()), 1u);
  LoadState cancelledIn = WaitPast(loader.get(), duringTicket, LoadState::kQueued);
  EXPECT_TRUE(CancelLoad(loader.get(), duringTicket));
  // Both are allowed because the worker goes on while this thread looks: the picture may have been
  // finished between two polls.
  EXPECT_TRUE(cancelledIn == LoadState::kPreparing || cancelledIn == LoadState::kReady);
  // The sole worker must first be done with the cancelled picture, so reaching kReady also shows
  // that a cancellation leaves the worker able to go on.
  LoadTicket afterTicket = RequestTexture(loader.get(), prepared.name.c_str());
  WaitPast(loader.get(), afterTicket, LoadState::kQueued);
  EXPECT_EQ(WaitPast(loader.get(), afterTicket, LoadState::kPreparing), LoadState::kReady);
  EXPECT_TRUE(CancelLoad(loader.get(), afterTicket));
  // A ticket can be cancelled once; a second attempt changes nothing and says so.
  EXPECT_FALSE(CancelLoad(loader.get(), afterTicket));
  // Of two requests that share a load, one cancelled: the other has it.
  LoadTicket sharedKept = RequestTexture(loader.get(), shared.name.c_str());
  // The same name and options as the request before it, and so a share in the same load.
  LoadTicket sharedCancelled = RequestTexture(loader.get(), shared.name.c_str());
  EXPECT_TRUE(CancelLoad(loader.get(), sharedCancelled));
  LoadTicket doneTicket = RequestTexture(loader.get(), done.name.c_str());
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  // The cancelled are reported once each, with no texture.
  EXPECT_EQ(finished.size(), 6u);
  for (auto [ticket, picture] : {std::pair{beforeTicket, &queued},
                                 {duringTicket, &busy},
                                 {afterTicket, &prepared},
                                 {sharedCancelled, &shared}}) {
    const TextureResult& result = finished[ticket].result;
    EXPECT_EQ(result.status, TextureStatus::kCancelled) << picture->name;
    EXPECT_EQ(result.message, picture->name + ": cancelled");
    EXPECT_EQ(result.texture, 0u);
  }
  ASSERT_EQ(finished[doneTicket].result.status, TextureStatus::kOk);
  // Too late to cancel: the texture already belongs to whoever asked for it and must stay.
  EXPECT_FALSE(CancelLoad(loader.get(), doneTicket));
  EXPECT_TRUE(glIsTexture(finished[doneTicket].result.texture));
  unsigned int sharedTexture = finished[sharedKept].result.texture;
  // One release is enough to delete the texture, so the cancelled partner of this request was not
  // counted as a user.
  EXPECT_TRUE(ReleaseTexture(sharedTexture));
  EXPECT_FALSE(glIsTexture(sharedTexture));
  for (LoadTicket ticket : {beforeTicket, duringTicket, afterTicket, sharedCancelled})
    EXPECT_EQ(LoadStateOf(loader.get(), ticket), LoadState::kCancelled) << ticket;
  // Nothing cached of the cancelled: without their files they cannot load.
  for (const PictureFile* picture : {&busy, &queued, &prepared}) {
    remove(picture->name.c_str());
    // The picture is asked for with the options of its cancelled request, since other options
    // would make another texture and the check would miss one that had been kept.
    TextureOptions options = picture == &busy ? slow : TextureOptions{};
    EXPECT_EQ(LoadTextureFile(picture->name.c_str(), options).status, TextureStatus::kUnreadable)
        << picture->name;
  }
}

TEST_F(BackgroundLoaderTest, ReleaseCancelsWhatWasAskedBeforeItAndStopFreesWhatIsPending) {
  std::vector<Load> loads = EveryKindOfLoad();
  // One worker, so that most requests are still queued at the release.
  Loader loader(1);
  std::vector<LoadTicket> before = AskFromThreads(loader.get(), loads, 2);
  ReleaseAllTextures();
  // Cancelled at once, as CancelLoad cancels: no longer pending, and all
  // reported by the next call.
  EXPECT_EQ(PendingLoads(loader.get()), 0u);
  EXPECT_EQ(LoadStateOf(loader.get(), before.back()), LoadState::kCancelled);
  EXPECT_FALSE(CancelLoad(loader.get(), before.back()));
  // The same file and options as the first load, which the release has just cancelled. Being asked
  // for later, it must start afresh and succeed.
  LoadTicket after = Ask(loader.get(), loads[0]);
  EXPECT_EQ(PendingLoads(loader.get()), 1u);
  std::map<LoadTicket, FinishedLoad> finished;
  // One call with no time to spend must report all the cancelled at once, as they need no upload.
  // If `after` is ready by now it may be among the results as well.
  for (FinishedLoad& done : UploadReadyTextures(loader.get(), microseconds(0)))
    finished[done.ticket] = std::move(done);
  for (LoadTicket ticket : before) EXPECT_EQ(finished.count(ticket), 1u) << ticket;
  // merge moves over the tickets not yet collected. Drain works even if nothing is left, as it
  // then returns an empty map.
  finished.merge(Drain(loader.get()));
  for (LoadTicket ticket : before) {
    const TextureResult& result = finished[ticket].result;
    EXPECT_EQ(result.status, TextureStatus::kCancelled);
    EXPECT_EQ(result.texture, 0u);
    EXPECT_EQ(result.message, finished[ticket].name + ": cancelled, as the textures were released");
    EXPECT_EQ(LoadStateOf(loader.get(), ticket), LoadState::kCancelled);
  }
  EXPECT_EQ(finished[after].result.status, TextureStatus::kOk);
  // Stopped with every kind pending, some prepared: nothing is made.
  ReleaseAllTextures();
  {
    // Stopped by its destructor at the closing brace, with its requests neither uploaded nor
    // cancelled.
    Loader stopped;
    std::vector<LoadTicket> pending = AskFromThreads(stopped.get(), loads, 2);
    // When the last load asked for has left the queue, others have been worked on too, so the stop
    // meets requests at several stages.
    WaitPast(stopped.get(), pending.back(), LoadState::kQueued);
  }
  for (const Load& load : loads) remove(load.picture.name.c_str());
  // Load 2 is one from a file, compressed with mipmaps. With the files gone, a success could come
  // only from a texture that the stopped loader had left behind.
  EXPECT_EQ(LoadTextureFile(loads[2].picture.name.c_str(), loads[2].options).status,
            TextureStatus::kUnreadable);
}

TEST_F(BackgroundLoaderTest, EveryCallUploadsOneAtLeastAndLeavesTheGlStateAsFound) {
  Loader loader;
  std::vector<LoadTicket> tickets;
  for (int components = 1; components <= 4; ++components) {
    PictureFile picture = Written(PictureOf(components, 5, 3));
    tickets.push_back(RequestTexture(loader.get(), picture.name.c_str(), {.mipmaps = true}));
  }
  // All four are ready before the first call, so the count of one result a call below does not
  // depend on how fast the workers are.
  for (LoadTicket ticket : tickets) WaitTillReady(loader.get(), ticket);
  GLuint callersTexture = 0;
  glGenTextures(1, &callersTexture);
  glBindTexture(GL_TEXTURE_2D, callersTexture);
  // A value that spoils the upload unless the loader sets its own: rows of 5 RGB pixels take 15
  // bytes, which the GL would step over as 16. It also differs from the default, so a reset to 4
  // is noticed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  for (size_t call = 0; call < tickets.size(); ++call) {
    const PendingGlError& pending = kPendingGlErrors[call % std::size(kPendingGlErrors)];
    // Leaves an error waiting in the GL before the call, a different kind in turn.
    pending.raise();
    std::vector<FinishedLoad> finished = UploadReadyTextures(loader.get(), microseconds(0));
    // With a budget of zero each call still finishes one texture and no second one, so the four
    // pictures take exactly four calls.
    ASSERT_EQ(finished.size(), 1u) << "call " << call;
    EXPECT_EQ(finished[0].result.status, TextureStatus::kOk) << finished[0].result.message;
    // The caller's error must still be there after the upload, and the next query must find
    // nothing the upload added, as glGetError clears what it returns.
    EXPECT_EQ(glGetError(), pending.code);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint alignment = 0, bound = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(alignment, 8);
    EXPECT_EQ(static_cast<GLuint>(bound), callersTexture);
  }
  EXPECT_TRUE(UploadReadyTextures(loader.get(), microseconds(0)).empty());
  EXPECT_EQ(PendingLoads(loader.get()), 0u);
  // Back to the GL's default, since the tests share one context and later ones expect it.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glDeleteTextures(1, &callersTexture);
}

// Binds the texture to read it and leaves no 2D texture bound, so it cannot be used while a test
// watches a binding of its own.
GLint TextureParameter(GLuint texture, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  glBindTexture(GL_TEXTURE_2D, 0);
  return value;
}

// The one request streaming, as StreamingLoads tells it.
StreamingLoad OnlyStreaming(BackgroundLoader* loader, LoadTicket ticket) {
  // Returns an empty record if the count is wrong, so that a caller does not index an empty list.
  // The failure is already noted by then.
  std::vector<StreamingLoad> streaming = StreamingLoads(loader);
  EXPECT_EQ(streaming.size(), 1u);
  if (streaming.size() != 1) return {};
  EXPECT_EQ(streaming[0].ticket, ticket);
  return streaming[0];
}

// One call with a texture of the caller's bound and an unpack parameter
// of `unpack` at `value`, both found as they were after it and then put
// back to the defaults.
std::vector<FinishedLoad> UploadKeepingState(BackgroundLoader* loader, microseconds budget,
                                             GLenum unpack, GLint value) {
  // `value` should differ from what the loader sets for its own uploads, or a parameter left
  // changed would go unseen.
  GLint before = 0;
  glGetIntegerv(unpack, &before);
  GLuint callersTexture = 0;
  glGenTextures(1, &callersTexture);
  glBindTexture(GL_TEXTURE_2D, callersTexture);
  glPixelStorei(unpack, value);
  std::vector<FinishedLoad> finished = UploadReadyTextures(loader, budget);
  GLint after = 0, bound = 0;
  glGetIntegerv(unpack, &after);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(after, value);
  EXPECT_EQ(static_cast<GLuint>(bound), callersTexture);
  // Puts back what was set on entry, which is the default as long as the test has not changed it.
  glPixelStorei(unpack, before);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &callersTexture);
  return finished;
}

// 1024 x 448 pictures (under the sanitizers' limit of 2 MiB) with
// mipmaps, of each kind of level: pixels, our blocks (which a worker makes
// in bands of rows, one band's pixel transparent to make it choose another
// format), the GL's blocks. Each takes several 128 KiB pieces.
TEST_F(BackgroundLoaderTest, ALargeTextureStreamsInPiecesDrawableFromItsSmallestLevels) {
  // The largest level takes 1024 * 448 * 4 = 1835008 bytes as pixels, 14 pieces of 128 KiB. At
  // half a byte a pixel its blocks take 229376 bytes and at one byte 458752, so these need more
  // than one piece too.
  const struct {
    TextureOptions options;
    bool onePixelTransparent;
  } kinds[] = {
      {{.mipmaps = true}, false},
      {{.compression = TextureCompression::kEncoderFast, .mipmaps = true}, false},
      {{.compression = TextureCompression::kEncoderFast, .mipmaps = true}, true},
      {{.compression = TextureCompression::kByGl, .mipmaps = true}, false},
  };
  for (const auto& [options, onePixelTransparent] : kinds) {
    // The number in a failure's trace is the compression's value, with 10 added for the picture
    // with a transparent pixel.
    SCOPED_TRACE(static_cast<int>(options.compression) + 10 * onePixelTransparent);
    Loader loader;
    PictureFile opaque = PictureOf(4, 1024, 448, true);
    if (onePixelTransparent) opaque.file.back() = 0;  // the last pixel's alpha
    PictureFile picture = Written(opaque, "large.tga");
    // The same bytes under another name. The synchronous load below then makes a texture of its
    // own instead of sharing the streamed one.
    PictureFile copy = Written(picture, "copy.tga");
    LoadTicket ticket = RequestTexture(loader.get(), picture.name.c_str(), options);
    WaitTillReady(loader.get(), ticket);
    // A piece puts back the caller's state, as a whole upload does.
    EXPECT_TRUE(UploadKeepingState(loader.get(), microseconds(0), GL_UNPACK_ROW_LENGTH, 3).empty());

    // Drawable after the first piece, its smallest levels only; drawn small,
    // as the finished texture is drawn.
    EXPECT_EQ(LoadStateOf(loader.get(), ticket), LoadState::kStreaming);
    EXPECT_EQ(PendingLoads(loader.get()), 1u);
    StreamingLoad first = OnlyStreaming(loader.get(), ticket);
    EXPECT_EQ(first.name, picture.name);
    EXPECT_EQ(first.levels, 11);
    EXPECT_GT(first.levelsSent, 0);
    EXPECT_LT(first.levelsSent, 11);
    ASSERT_NE(first.texture, 0u);
    // Levels are sent from the smallest, number 10, upwards. With 3 sent the base level is 11 - 3
    // = 8, and the GL samples levels 8 to 10 alone, so the texture is complete though the larger
    // ones are not there.
    EXPECT_EQ(TextureParameter(first.texture, GL_TEXTURE_BASE_LEVEL), 11 - first.levelsSent);
    EXPECT_EQ(TextureParameter(first.texture, GL_TEXTURE_MAX_LEVEL), 10);
    // Drawn small enough to sample levels that the first piece has already brought, so the
    // finished texture must later give the same pixels.
    std::vector<unsigned char> drawnPartly = DrawnSmall(first.texture);
    // The rest, a piece a call, the levels sent growing.
    std::vector<FinishedLoad> finished;
    // Starts at 1 for the piece sent above.
    int calls = 1, levelsSent = first.levelsSent;
    while ((finished = UploadReadyTextures(loader.get(), microseconds(0))).empty()) {
      ++calls;
      StreamingLoad now = OnlyStreaming(loader.get(), ticket);
      EXPECT_EQ(now.texture, first.texture);
      // May stay the same from one call to the next, as a large level takes several pieces and
      // counts once the last of them is in.
      EXPECT_GE(now.levelsSent, levelsSent);
      levelsSent = now.levelsSent;
      EXPECT_EQ(TextureParameter(now.texture, GL_TEXTURE_BASE_LEVEL), 11 - now.levelsSent);
    }
    ASSERT_EQ(finished.size(), 1u);
    // The call that finishes the texture is not counted, so 2 here means at least three calls: the
    // first piece, one in the loop and the last.
    EXPECT_GE(calls, 2) << finished[0].result.message;
    const TextureResult& result = finished[0].result;
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.texture, first.texture);
    EXPECT_EQ(LoadStateOf(loader.get(), ticket), LoadState::kDone);
    EXPECT_TRUE(StreamingLoads(loader.get()).empty());
    EXPECT_EQ(TextureParameter(result.texture, GL_TEXTURE_BASE_LEVEL), 0);
    EXPECT_EQ(DrawnSmall(result.texture), drawnPartly);
    // Drawing without a texture must look different, otherwise the comparison before it would hold
    // for two blank drawings.
    EXPECT_NE(drawnPartly, DrawnSmall(0));
    TextureResult now = LoadTextureFile(copy.name.c_str(), options);
    ASSERT_EQ(now.status, TextureStatus::kOk) << now.message;
    ExpectSameResult(result, now);
    // Pixels are stored as RGBA8. Our encoder takes DXT1 for the wholly opaque picture and DXT5 as
    // soon as one pixel is transparent, while the GL's own compression gives DXT5 for the opaque
    // picture too.
    GLenum expected = options.compression == TextureCompression::kNone ? GL_RGBA8
                      : onePixelTransparent || options.compression == TextureCompression::kByGl
                          ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
                          : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    EXPECT_EQ(result.internalFormat, expected);
    EXPECT_TRUE(Read(result) == Read(now));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The second and third kinds have the same name and options and differ in one pixel of the
    // file. Without the release the third would be given the second's texture.
    ReleaseAllTextures();
  }
}

// Gives 0 for a level that has no storage yet, which is how the tests tell whether a level has
// been allocated.
GLint LevelWidth(GLuint texture, int level) {
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
  glBindTexture(GL_TEXTURE_2D, 0);
  return width;
}

// Whether the context offers glTexStorage2D, as it tells of itself:
// OpenGL 4.2, or ARB_texture_storage among its extensions.
bool OffersTextureStorage() {
  int major = 0, minor = 0;
  sscanf(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "%d.%d", &major, &minor);
  // 4.2 becomes 42 and 3.3 becomes 33, so one comparison covers both numbers.
  if (major * 10 + minor >= 42) return true;
  std::set<std::string> extensions;
  // From 3.0 on the extensions are listed one by one, the way that a core profile accepts; asking
  // it for the whole string is an error there.
  if (major >= 3) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
      extensions.insert(
          reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
  } else {
    std::string all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
      // At the last name find returns npos, which min turns into the string's length. For "a b"
      // the loop takes 0 to 1, then 2 to 3, and ends at 4.
      end = std::min(all.find(' ', at), all.size());
      extensions.insert(all.substr(at, end - at));
    }
  }
  // Whole names are compared, so a longer name that merely contains this one does not count.
  return extensions.count("GL_ARB_texture_storage") > 0;
}

// A texture from memory, which no reload gives another picture, takes
// immutable storage where the GL has it; a file's stays respecifiable, so
// that a reload of another size keeps its name. Both ways of loading, of
// each kind of level.
TEST_F(BackgroundLoaderTest, TexturesFromMemoryAreImmutableWhereTheGlOffersItAndFilesAreNot) {
  const bool storage = OffersTextureStorage();
  const TextureOptions kinds[] = {
      {},
      {.mipmaps = true},
      {.compression = TextureCompression::kEncoderFast, .mipmaps = true},
      {.compression = TextureCompression::kByGl, .mipmaps = true},
  };
  PictureFile picture = Written(PictureOf(4, 300, 200), "storage.tga");
  for (const TextureOptions& options : kinds) {
    for (bool background : {false, true}) {
      for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(options.compression)) +
                     (options.mipmaps ? " mipmaps" : "") + (background ? " background" : "") +
                     (fromMemory ? " from memory" : " file"));
        Load load{picture, fromMemory, options};
        TextureResult result;
        if (background) {
          // Stopped at the end of this block, before the texture is examined: a texture once
          // reported does not depend on the loader that made it.
          Loader loader;
          LoadTicket ticket = Ask(loader.get(), load);
          result = Drain(loader.get())[ticket].result;
        } else {
          result = LoadNow(load);
        }
        ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
        // 300 x 200 halves through 150, 75, 37, 18, 9, 4 and 2 to 1, nine levels.
        EXPECT_EQ(result.levels, options.mipmaps ? 9 : 1);
        // Asked only where the GL has such storage. Elsewhere the parameter is unknown to it, and
        // the query would leave an error for the check further down.
        if (storage) {
          EXPECT_EQ(TextureParameter(result.texture, GL_TEXTURE_IMMUTABLE_FORMAT), fromMemory);
          EXPECT_EQ(TextureParameter(result.texture, GL_TEXTURE_IMMUTABLE_LEVELS),
                    fromMemory ? result.levels : 0);
        }
        EXPECT_NE(DrawnSmall(result.texture), DrawnSmall(0));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Respecified, as only a texture of respecifiable storage can be.
        glBindTexture(GL_TEXTURE_2D, result.texture);
        // Comes after all the other checks, as on a respecifiable texture it replaces the largest
        // level with a single pixel.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(glGetError(),
                  static_cast<GLenum>(storage && fromMemory ? GL_INVALID_OPERATION : GL_NO_ERROR));
        // The next round may ask for the same name and options by the other way of loading, and
        // would otherwise be given this texture, already respecified.
        ReleaseAllTextures();
      }
    }
  }
  // A file loaded in the background, reloaded at another size under its name.
  Loader loader;
  LoadTicket ticket = RequestTexture(loader.get(), picture.name.c_str(), {.mipmaps = true});
  TextureResult loaded = Drain(loader.get())[ticket].result;
  ASSERT_EQ(loaded.status, TextureStatus::kOk) << loaded.message;
  // Overwrites the file under the same name, wider and much lower, so no level keeps its old size.
  PictureFile larger = Written(PictureOf(4, 500, 20), picture.name);
  std::vector<TextureResult> reloaded = ReloadChangedTextures();
  // The rounds above released their textures, so the one loaded last is the only one there is to
  // reload.
  ASSERT_EQ(reloaded.size(), 1u);
  ASSERT_EQ(reloaded[0].status, TextureStatus::kOk) << reloaded[0].message;
  EXPECT_EQ(reloaded[0].texture, loaded.texture);
  EXPECT_EQ(LevelWidth(loaded.texture, 0), 500);
  // 500 x 20 has nine levels, 500 down to 1, so the last is number 8.
  EXPECT_EQ(TextureParameter(loaded.texture, GL_TEXTURE_MAX_LEVEL), 8);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Two large textures ready at once: one call makes each drawable from its
// smallest level, allocated alone with its bytes, before either's other
// levels are allocated, an allocation no call has timed yet waiting for
// the next call, which it begins. Drawn in between, each is its smallest
// level, and each call puts back the caller's state.
TEST_F(BackgroundLoaderTest, EveryReadyTextureIsDrawableBeforeAnUntimedAllocationWhichBeginsACall) {
  Loader loader;
  std::vector<PictureFile> pictures;
  std::vector<LoadTicket> tickets;
  for (int i = 0; i < 2; ++i) {
    // 1024 x 448 and 1024 x 384: different files, but both have 11 levels, with a 1 x 1 level as
    // number 10.
    pictures.push_back(
        Written(PictureOf(4, 1024, 448 - 64 * i), "large-" + std::to_string(i) + ".tga"));
    tickets.push_back(
        RequestTexture(loader.get(), pictures.back().name.c_str(), {.mipmaps = true}));
  }
  for (LoadTicket ticket : tickets) WaitTillReady(loader.get(), ticket);
  auto call = [&] {
    // A whole second, far more than these uploads should need, so that it is the untimed
    // allocation and not the budget that ends the first call.
    return UploadKeepingState(loader.get(), std::chrono::seconds(1), GL_UNPACK_ALIGNMENT, 2);
  };
  EXPECT_TRUE(call().empty());
  std::vector<StreamingLoad> streaming = StreamingLoads(loader.get());
  ASSERT_EQ(streaming.size(), 2u);
  std::vector<std::vector<unsigned char>> drawn;
  for (const StreamingLoad& load : streaming) {
    EXPECT_EQ(load.levelsSent, 1);
    // Width 0: the large level has no storage yet, although the texture can already be drawn.
    EXPECT_EQ(LevelWidth(load.texture, 0), 0);
    EXPECT_EQ(TextureParameter(load.texture, GL_TEXTURE_BASE_LEVEL), 10);
    drawn.push_back(DrawnSmall(load.texture));
    EXPECT_NE(drawn.back(), DrawnSmall(0));
    // A single pixel is all the texture has so far, so each pixel drawn must equal the first,
    // compared four bytes at a time.
    for (size_t pixel = 4; pixel < drawn.back().size(); pixel += 4)
      EXPECT_TRUE(std::equal(drawn.back().begin(), drawn.back().begin() + 4,
                             drawn.back().begin() + static_cast<long>(pixel)));
  }
  std::vector<FinishedLoad> second = call();
  // The order of StreamingLoads is not relied on. The texture looked for is that of the first
  // request, whose allocation the second call must begin with.
  GLuint begun = streaming[0].ticket == tickets[0] ? streaming[0].texture : streaming[1].texture;
  EXPECT_EQ(LevelWidth(begun, 0), 1024);
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  // The second call may have finished a texture already. Drain does not report it again, so its
  // results are added here.
  for (FinishedLoad& done : second) finished[done.ticket] = std::move(done);
  ASSERT_EQ(finished.size(), 2u);
  for (size_t i = 0; i < streaming.size(); ++i) {
    const TextureResult& result = finished[streaming[i].ticket].result;
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.texture, streaming[i].texture);
    std::vector<unsigned char> smallest(4);
    glBindTexture(GL_TEXTURE_2D, result.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 10, GL_RGBA, GL_UNSIGNED_BYTE, smallest.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // What was drawn from the partial texture must be the pixel that the finished one holds at
    // level 10. `drawn` follows the order of `streaming`, not of the tickets.
    EXPECT_TRUE(std::equal(smallest.begin(), smallest.end(), drawn[i].begin()));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BackgroundLoaderTest, CancelledOrReleasedMidTextureItsPartialTextureIsDeleted) {
  PictureFile picture = Written(PictureOf(4, 512, 512), "large.tga");
  for (bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "cancelled");
    Loader loader;
    LoadTicket ticket = RequestTexture(loader.get(), picture.name.c_str(), {.mipmaps = true});
    WaitTillReady(loader.get(), ticket);
    // 512 x 512 pixels take 1 MiB at the largest level alone, more than a call without budget
    // sends, so the texture is left partial.
    EXPECT_TRUE(UploadReadyTextures(loader.get(), microseconds(0)).empty());
    GLuint partial = OnlyStreaming(loader.get(), ticket).texture;
    ASSERT_TRUE(glIsTexture(partial));
    if (released)
      ReleaseAllTextures();
    else
      EXPECT_TRUE(CancelLoad(loader.get(), ticket));
    EXPECT_EQ(LoadStateOf(loader.get(), ticket), LoadState::kCancelled);
    EXPECT_EQ(PendingLoads(loader.get()), 0u);
    EXPECT_TRUE(StreamingLoads(loader.get()).empty());
    std::vector<FinishedLoad> finished = UploadReadyTextures(loader.get(), microseconds(0));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].result.status, TextureStatus::kCancelled);
    EXPECT_EQ(finished[0].result.texture, 0u);
    // Checked after the next upload call, by which time the partial texture must be gone in both
    // cases. Its name was taken before the cancellation, since StreamingLoads no longer lists it.
    EXPECT_FALSE(glIsTexture(partial));
    EXPECT_TRUE(UploadReadyTextures(loader.get(), microseconds(0)).empty());
    EXPECT_FALSE(CancelLoad(loader.get(), ticket));
  }
}

// A request of the same file and options as one cancelled while a worker
// prepares it, which then stops, has a load of its own.
TEST_F(BackgroundLoaderTest, ARequestAfterACancelDuringThePreparationIsNotCancelledToo) {
  Loader loader(1);
  const TextureOptions slow = {.compression = TextureCompression::kEncoderBest, .mipmaps = true};
  PictureFile busy = Written(PictureOf(3, 512, 512), "busy.tga");
  LoadTicket cancelled = RequestTexture(loader.get(), busy.name.c_str(), slow);
  // ASSERT, as a request already prepared would not be the case under test. Slow compression of a
  // 512 x 512 picture keeps the worker in this state long enough to be seen.
  ASSERT_EQ(WaitPast(loader.get(), cancelled, LoadState::kQueued), LoadState::kPreparing);
  EXPECT_TRUE(CancelLoad(loader.get(), cancelled));
  // Made while the worker may not yet have noticed the cancellation. Joining that load would end
  // this request as cancelled too.
  LoadTicket again = RequestTexture(loader.get(), busy.name.c_str(), slow);
  std::map<LoadTicket, FinishedLoad> finished = Drain(loader.get());
  EXPECT_EQ(finished[cancelled].result.status, TextureStatus::kCancelled);
  EXPECT_EQ(finished[again].result.status, TextureStatus::kOk) << finished[again].result.message;
}

// What a worker does with a request cancelled meanwhile: it stops at the
// next stage, here the first after the read, having made no level.
TEST_F(BackgroundLoaderTest, ACancelledPreparationStopsAtItsNextStage) {
  PictureFile picture = PictureOf(4, 64, 600);
  const TextureOptions kinds[] = {
      {.mipmaps = true},
      {.compression = TextureCompression::kEncoderFast, .mipmaps = true},
      {.compression = TextureCompression::kEncoderBest},
  };
  for (const TextureOptions& options : kinds) {
    for (bool cancelled : {false, true}) {
      // Set before the preparation starts and run on this thread, so the outcome does not depend
      // on timing. It must outlive the call, as the limits hold its address.
      std::atomic<bool> flag{cancelled};
      detail::PreparationLimits limits{.largestTexture = 4096, .compressionThreads = 1};
      limits.cancelled = &flag;
      detail::PreparedTexture prepared;
      TextureResult result = detail::PrepareFromMemory(picture.file.data(), picture.file.size(),
                                                       "tall.tga", options, limits, prepared);
      if (cancelled) {
        EXPECT_EQ(result.status, TextureStatus::kCancelled);
        EXPECT_EQ(result.message, "tall.tga: cancelled");
        // Neither the pixel levels nor the compressed ones may have been begun, whichever the
        // options ask for.
        EXPECT_TRUE(prepared.levels.empty());
        EXPECT_TRUE(prepared.compressed.levels.empty());
      } else {
        EXPECT_EQ(result.status, TextureStatus::kOk) << result.message;
        // 600 halves through 300, 150, 75, 37, 18, 9, 4 and 2 to 1, ten levels. The pixel levels
        // are counted for the compressed kinds as well.
        EXPECT_EQ(prepared.levels.size(), options.mipmaps ? 10u : 1u);
      }
    }
  }
}

TEST(BackgroundLoaderNamesTest, EveryStateHasItsName) {
  test::ExpectStatusNames<LoadState>({
      {LoadState::kUnknown, "unknown"},
      {LoadState::kQueued, "queued"},
      {LoadState::kPreparing, "preparing"},
      {LoadState::kReady, "ready"},
      {LoadState::kStreaming, "streaming"},
      {LoadState::kDone, "done"},
      {LoadState::kFailed, "failed"},
      {LoadState::kCancelled, "cancelled"},
  });
}

}  // namespace
}  // namespace quorvane

// --context=egl (the default) or egl-core: a surfaceless EGL context,
// compatibility or 3.3 core profile, without X; glx: a GLUT window's.
int main(int argc, char** argv) {
  const char* context = "egl";
  // The last --context given wins, and 10 is the length of the prefix. Other arguments are passed
  // over here and go on to the runner with the rest.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--context=", 10) == 0) context = argv[i] + 10;
  if (std::strcmp(context, "egl") == 0)
    return quorvane::RunTestsInEglContext(argc, argv, quorvane::EglProfile::kCompatibility);
  if (std::strcmp(context, "egl-core") == 0)
    return quorvane::RunTestsInEglContext(argc, argv, quorvane::EglProfile::kCore33);
  if (std::strcmp(context, "glx") == 0) return quorvane::RunTestsInGlWindow(argc, argv, [] {});
  // Reached when the value is none of the three: no test runs, and the exit status tells a
  // mistyped option from a passing run.
  std::fprintf(stderr, "%s: --context is egl, egl-core or glx, not %s\n", argv[0], context);
  return 2;
}
