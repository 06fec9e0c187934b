// The background loader against the synchronous calls, in one run, in a
// surfaceless EGL context: 64 pictures of 1024 x 1024, grey BMPs, grey and
// alpha PCXs, colour and colour-and-alpha TGAs written by the test-support
// writers, loaded once with LoadTextureFile one after another, and once
// requested all at once from the background loader while a frame loop
// draws a quad at 60 frames a second and gives the loader its budget each
// frame, uploading again whatever becomes ready while the budget lasts.
// Each way's options: mipmaps, and our encoder's fast compression with
// mipmaps. Prints each way's total time (the background one from the first
// request to the last report) and CPU time, the longest time a frame spent
// in UploadReadyTextures, how many frames spent their budget, one
// texture's upload (median and longest, each upload timed alone in a second
// background run of the same files, workers and frames, budget 0 a call),
// and whether the goals are met: the longest frame within the budget and
// the longest one upload (of those, or of the judged run's calls that
// reported one texture), and the background total at most half the
// synchronous one on 2 cores, a quarter on 15.
//
//   background-bench [--smoke | --calls | --streaming]
//
// --smoke loads 8 small pictures, judges no goal, and proves the program
// still builds and runs. --calls times each GL call of one upload instead.
// --streaming runs the large textures' part alone.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <quorvane/BackgroundLoader.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EglTestContext.h"
#include "PictureFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::TextureCompression;
using quorvane::TextureOptions;

constexpr auto kBudget = std::chrono::microseconds(4000);
constexpr auto kFrame = std::chrono::microseconds(16667);

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A frame's drawing: a quad, shaded by how many pictures have come, into
// a framebuffer of its own (a surfaceless context has none), finished.
// Drawn once at the start, so that llvmpipe compiles its shaders before
// any time is taken.
class Frames {
 public:
  Frames() {
    glGenRenderbuffers(1, &target_);
    glBindRenderbuffer(GL_RENDERBUFFER, target_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 256, 256);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target_);
    glViewport(0, 0, 256, 256);
    Draw(0);
  }
  ~Frames() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &target_);
  }
  void Draw(size_t loaded) const {
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(static_cast<float>(loaded % 64) / 64, 0.5f, 0.5f);
    glBegin(GL_QUADS);
    const float corners[][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& corner : corners) glVertex2f(corner[0] * 0.8f, corner[1] * 0.8f);
    glEnd();
    glFinish();
  }

 private:
  GLuint framebuffer_ = 0, target_ = 0;
};

struct Run {
  double totalMs = 0;
  double cpuMs = 0;           // every thread of the process
  double longestFrameMs = 0;  // in UploadReadyTextures
  double uploadsMs = 0;       // in UploadReadyTextures, all frames
  std::vector<double> singleUploadsMs;
  int frames = 0;
  int fullFrames = 0;  // whose budget was spent
  int failed = 0;
};

double CpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Run Synchronously(const std::vector<std::string>& files, const TextureOptions& options) {
  quorvane::ReleaseAllTextures();
  Run run;
  double cpu = CpuMilliseconds();
  auto start = Clock::now();
  for (const std::string& file : files)
    if (quorvane::LoadTextureFile(file.c_str(), options).status != quorvane::TextureStatus::kOk)
      ++run.failed;
  glFinish();
  run.totalMs = Milliseconds(Clock::now() - start);
  run.cpuMs = CpuMilliseconds() - cpu;
  return run;
}

// How a frame gives the loader its budget.
enum class Calls {
  kTheBudgetLeft,  // as a program would: the loader keeps to it
  kOneUploadEach,  // budget 0 a call, while the frame's lasts: each upload timed alone
};

// Every file requested at once; the total runs from the first request to
// the last report. A frame uploads, draws, and uploads again whatever
// becomes ready while its budget and its 16.7 ms last. A call that reports
// one texture times one texture's upload.
Run InTheBackground(const std::vector<std::string>& files, const TextureOptions& options,
                    std::chrono::microseconds budget, Calls calls, const Frames& frames) {
  quorvane::ReleaseAllTextures();
  Run run;
  quorvane::BackgroundLoader* loader = quorvane::StartBackgroundLoader();
  double cpu = CpuMilliseconds();
  auto start = Clock::now();
  for (const std::string& file : files) quorvane::RequestTexture(loader, file.c_str(), options);
  size_t reported = 0;
  for (auto frame = Clock::now(); reported < files.size(); frame += kFrame, ++run.frames) {
    Clock::duration spent{};
    for (bool drawn = false; reported < files.size();) {
      size_t before = reported;
      if (spent < budget) {
        auto call = Clock::now();
        auto left = calls == Calls::kOneUploadEach
                        ? std::chrono::microseconds(0)
                        : std::chrono::duration_cast<std::chrono::microseconds>(budget - spent);
        std::vector<quorvane::FinishedLoad> finished = quorvane::UploadReadyTextures(loader, left);
        auto took = Clock::now() - call;
        spent += took;
        for (const quorvane::FinishedLoad& done : finished)
          if (done.result.status != quorvane::TextureStatus::kOk) ++run.failed;
        if (finished.size() == 1) run.singleUploadsMs.push_back(Milliseconds(took));
        reported += finished.size();
      }
      if (reported == files.size()) break;
      if (!drawn) {
        frames.Draw(reported);
        drawn = true;
      } else if (spent >= budget || Clock::now() >= frame + kFrame) {
        break;
      } else if (reported == before) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    run.longestFrameMs = std::max(run.longestFrameMs, Milliseconds(spent));
    run.uploadsMs += Milliseconds(spent);
    if (spent >= budget) ++run.fullFrames;
    if (reported < files.size()) std::this_thread::sleep_until(frame + kFrame);
  }
  run.totalMs = Milliseconds(Clock::now() - start);
  run.cpuMs = CpuMilliseconds() - cpu;
  quorvane::StopBackgroundLoader(loader);
  return run;
}

// --calls: each GL call of one upload as UploadPrepared makes it, timed
// alone, for a fresh 1024 x 1024 texture with its ten mipmaps of each
// format the loader uploads; the median of kCallRepeats textures, every
// one kept until all are timed, as a run keeps them, so that each is made
// in memory no texture had before.
constexpr int kCallRepeats = 8;
constexpr int kCallSize = 1024;
constexpr int kCallLevels = 11;

struct CallFormat {
  const char* name;
  GLenum internalFormat;
  GLenum pixelFormat;  // 0 for blocks
  int bytesPerPixel;   // or per block of 4 x 4
  bool swizzled;
};

constexpr CallFormat kCallFormats[] = {
    {"R8", GL_R8, GL_RED, 1, true},
    {"RG8", GL_RG8, GL_RG, 2, true},
    {"RGB8", GL_RGB8, GL_RGB, 3, false},
    {"RGBA8", GL_RGBA8, GL_RGBA, 4, false},
    {"DXT1", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 8, false},
    {"DXT5", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 16, false},
    {"RGTC1", GL_COMPRESSED_RED_RGTC1, 0, 8, true},
    {"RGTC2", GL_COMPRESSED_RG_RGTC2, 0, 16, true},
};

enum CallRow {
  kSaved,
  kCallersErrors,
  kGenerated,
  kUnpackState,
  kBound,
  kParameters,
  kParameterErrors,
  kSwizzle,
  kLevel0,
  kLevel1,
  kLevels2To10,
  kLevelErrors,
  kRestored,
  kWholeUpload,
  kFinishedAfter,
  kCompressedQueries,
  kLevel0Again,
  kCallRowCount
};

const char* const kCallRows[kCallRowCount] = {
    "glGetIntegerv x6 (the state saved)",
    "glGetError (the caller's errors)",
    "glGenTextures",
    "glPixelStorei x4, glBindBuffer",
    "glBindTexture",
    "glTexParameteri x5 (wrap, filters, MAX_LEVEL)",
    "glGetError (after the parameters)",
    "glTexParameteriv SWIZZLE_RGBA (R8, RG8, RGTC)",
    "level 0 glTexImage2D / glCompressedTexImage2D",
    "level 1",
    "levels 2-10",
    "glGetError x11 (after each level)",
    "restore: glPixelStorei x4, glBindBuffer, glBindTexture",
    "= the whole upload",
    "glFinish after it (not in the upload)",
    "glGetTexLevelParameteriv x11 (kByGl only)",
    "level 0 again, into the storage made",
};

size_t LevelBytes(const CallFormat& format, int width) {
  size_t side = static_cast<size_t>(width);
  if (format.pixelFormat) return side * side * static_cast<size_t>(format.bytesPerPixel);
  size_t blocks = (side + 3) / 4;
  return blocks * blocks * static_cast<size_t>(format.bytesPerPixel);
}

void LevelImage(const CallFormat& format, int level, const unsigned char* bytes) {
  int width = std::max(1, kCallSize >> level);
  if (format.pixelFormat) {
    glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format.internalFormat), width, width, 0,
                 format.pixelFormat, GL_UNSIGNED_BYTE, bytes);
  } else {
    glCompressedTexImage2D(GL_TEXTURE_2D, level, format.internalFormat, width, width, 0,
                           static_cast<GLsizei>(LevelBytes(format, width)), bytes);
  }
}

// One fresh texture's upload, each row's microseconds added to `rows`;
// returns the texture.
GLuint TimeUploadCalls(const CallFormat& format, const unsigned char* bytes, double* rows) {
  auto timed = [&](CallRow row, auto&& calls) {
    auto start = Clock::now();
    calls();
    rows[row] += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  auto upload = Clock::now();
  const GLenum savedNames[6] = {
      GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH,           GL_UNPACK_SKIP_ROWS,
      GL_UNPACK_SKIP_PIXELS, GL_PIXEL_UNPACK_BUFFER_BINDING, GL_TEXTURE_BINDING_2D};
  GLint saved[6];
  timed(kSaved, [&] {
    for (int i = 0; i < 6; ++i) glGetIntegerv(savedNames[i], &saved[i]);
  });
  timed(kCallersErrors, [] { glGetError(); });
  GLuint id = 0;
  timed(kGenerated, [&] { glGenTextures(1, &id); });
  timed(kUnpackState, [] {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  });
  timed(kBound, [&] { glBindTexture(GL_TEXTURE_2D, id); });
  timed(kParameters, [] {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, kCallLevels - 1);
  });
  timed(kParameterErrors, [] { glGetError(); });
  const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
  if (format.swizzled)
    timed(kSwizzle, [&] { glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle); });
  for (int level = 0; level < kCallLevels; ++level) {
    timed(level == 0   ? kLevel0
          : level == 1 ? kLevel1
                       : kLevels2To10,
          [&] { LevelImage(format, level, bytes); });
    timed(kLevelErrors, [] { glGetError(); });
  }
  timed(kRestored, [&] {
    glPixelStorei(GL_UNPACK_ALIGNMENT, saved[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, saved[1]);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, saved[2]);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, saved[3]);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved[4]));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved[5]));
  });
  rows[kWholeUpload] += std::chrono::duration<double, std::micro>(Clock::now() - upload).count();
  timed(kFinishedAfter, [] { glFinish(); });
  glBindTexture(GL_TEXTURE_2D, id);
  timed(kCompressedQueries, [] {
    GLint compressed = 0;
    for (int level = 0; level < kCallLevels; ++level)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
  });
  timed(kLevel0Again, [&] { LevelImage(format, 0, bytes); });
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

// RGBA8's level 0 through a pixel-unpack buffer that another thread fills:
// the GL thread's calls, in microseconds.
void TimeUnpackBuffer(const unsigned char* bytes) {
  const size_t size = LevelBytes(kCallFormats[3], kCallSize);
  std::vector<double> made, mapped, fromBuffer, fromMemory;
  std::vector<GLuint> textures(2 * kCallRepeats), buffers(kCallRepeats);
  glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  glGenBuffers(kCallRepeats, buffers.data());
  auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (int i = 0; i < kCallRepeats; ++i) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[static_cast<size_t>(i)]);
    auto start = Clock::now();
    glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_DRAW);
    made.push_back(since(start));
    start = Clock::now();
    void* into = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(size),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    mapped.push_back(since(start));
    std::thread([&] { memcpy(into, bytes, size); }).join();
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(2 * i)]);
    start = Clock::now();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kCallSize, kCallSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    fromBuffer.push_back(since(start));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(2 * i + 1)]);
    start = Clock::now();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kCallSize, kCallSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 bytes);
    fromMemory.push_back(since(start));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  printf(
      "\nRGBA8 level 0 alone (us): from memory %.1f; through a pixel-unpack buffer a thread "
      "fills, the GL thread's glBufferData %.1f + glMapBufferRange %.1f + glTexImage2D %.1f\n",
      Median(fromMemory), Median(made), Median(mapped), Median(fromBuffer));
  glDeleteBuffers(kCallRepeats, buffers.data());
  glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

void TimeCalls() {
  std::vector<unsigned char> bytes(LevelBytes(kCallFormats[3], kCallSize));
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  printf("each call of one upload, 1024 x 1024 and 10 mipmaps, fresh textures, median of %d, us\n",
         kCallRepeats);
  printf("%-56s", "");
  for (const CallFormat& format : kCallFormats) printf("%9s", format.name);
  printf("\n");
  std::vector<std::vector<double>> medians(kCallRowCount);
  std::vector<GLuint> made;
  for (const CallFormat& format : kCallFormats) {
    std::vector<std::vector<double>> samples(kCallRowCount);
    for (int repeat = 0; repeat < kCallRepeats; ++repeat) {
      double rows[kCallRowCount] = {};
      made.push_back(TimeUploadCalls(format, bytes.data(), rows));
      for (size_t row = 0; row < kCallRowCount; ++row) samples[row].push_back(rows[row]);
    }
    for (size_t row = 0; row < kCallRowCount; ++row) medians[row].push_back(Median(samples[row]));
  }
  glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
  for (size_t row = 0; row < kCallRowCount; ++row) {
    printf("%-56s", kCallRows[row]);
    for (double median : medians[row]) printf("%9.1f", median);
    printf("\n");
  }
  TimeUnpackBuffer(bytes.data());
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Large textures streamed: every file requested at once, one call a frame
// with the whole budget, as a program makes it. Each request's frame of
// being seen prepared (kReady, or further on when first seen) and of being
// seen drawable (kStreaming or kDone), and the longest frame's call.
struct Streamed {
  double longestFrameMs = 0;
  std::vector<double> framesMs;  // each frame's call
  int latestDrawable = 0;        // frames from prepared to drawable, the most of any
  int frames = 0;
  int failed = 0;
  double totalMs = 0;
};

Streamed StreamLarge(const std::vector<std::string>& files, const TextureOptions& options,
                     const Frames& frames) {
  using quorvane::LoadState;
  quorvane::ReleaseAllTextures();
  Streamed run;
  quorvane::BackgroundLoader* loader = quorvane::StartBackgroundLoader();
  auto start = Clock::now();
  std::vector<quorvane::LoadTicket> tickets;
  for (const std::string& file : files)
    tickets.push_back(quorvane::RequestTexture(loader, file.c_str(), options));
  std::vector<int> prepared(files.size(), -1), drawable(files.size(), -1);
  auto seen = [&](std::vector<int>& at, auto&& reached) {
    for (size_t i = 0; i < tickets.size(); ++i)
      if (at[i] < 0 && reached(quorvane::LoadStateOf(loader, tickets[i]))) at[i] = run.frames;
  };
  auto past = [](LoadState state) {
    return state != LoadState::kQueued && state != LoadState::kPreparing;
  };
  auto isDrawable = [](LoadState state) {
    return state == LoadState::kStreaming || state == LoadState::kDone;
  };
  size_t reported = 0;
  for (auto frame = Clock::now(); reported < files.size(); frame += kFrame, ++run.frames) {
    seen(prepared, past);
    auto call = Clock::now();
    std::vector<quorvane::FinishedLoad> finished = quorvane::UploadReadyTextures(loader, kBudget);
    run.framesMs.push_back(Milliseconds(Clock::now() - call));
    run.longestFrameMs = std::max(run.longestFrameMs, run.framesMs.back());
    for (const quorvane::FinishedLoad& done : finished)
      if (done.result.status != quorvane::TextureStatus::kOk) ++run.failed;
    reported += finished.size();
    seen(prepared, past);
    seen(drawable, isDrawable);
    frames.Draw(reported);
    std::this_thread::sleep_until(frame + kFrame);
  }
  run.totalMs = Milliseconds(Clock::now() - start);
  for (size_t i = 0; i < files.size(); ++i)
    run.latestDrawable = std::max(run.latestDrawable, drawable[i] - prepared[i]);
  quorvane::StopBackgroundLoader(loader);
  return run;
}

// The synchronous load of `file`, the median of three.
double LoadedMs(const std::string& file, const TextureOptions& options) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    quorvane::ReleaseAllTextures();
    auto start = Clock::now();
    quorvane::LoadTextureFile(file.c_str(), options);
    glFinish();
    times.push_back(Milliseconds(Clock::now() - start));
  }
  quorvane::ReleaseAllTextures();
  return Median(times);
}

// StopBackgroundLoader with every worker preparing one of `files`.
double StoppedMs(const std::vector<std::string>& files, const TextureOptions& options) {
  quorvane::BackgroundLoader* loader = quorvane::StartBackgroundLoader();
  std::vector<quorvane::LoadTicket> tickets;
  for (const std::string& file : files)
    tickets.push_back(quorvane::RequestTexture(loader, file.c_str(), options));
  auto preparing = [&] {
    return std::count_if(tickets.begin(), tickets.end(), [&](quorvane::LoadTicket ticket) {
      return quorvane::LoadStateOf(loader, ticket) == quorvane::LoadState::kPreparing;
    });
  };
  auto waited = Clock::now();
  while (preparing() < static_cast<long>(std::min<size_t>(files.size(), 2)) &&
         Clock::now() - waited < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  quorvane::StopBackgroundLoader(loader);
  return Milliseconds(Clock::now() - start);
}

// The longest stage of one picture a worker prepares: our encoder's
// compression of a band of the picture's own level, the 128 Ki pixels
// (TexturePreparation.cpp) it compresses between looks at a cancel, on one
// thread.
double LongestStageMs(const quorvane::PictureFile& picture, quorvane::CompressionQuality quality) {
  quorvane::CompressionOptions compression;
  compression.quality = quality;
  compression.threads = 1;
  int rows = std::min(picture.height, std::max(4, (128 << 10) / picture.width / 4 * 4));
  auto start = Clock::now();
  quorvane::CompressPicture({picture.pixels.data(), picture.width, rows, picture.components},
                            compression);
  return Milliseconds(Clock::now() - start);
}

// The streaming goals: large BC1 textures with mipmaps within the budget
// and drawable at once; mipmaps cheap in the synchronous load; the stop
// prompt with large requests in flight.
bool JudgeStreaming(const char* dir, bool smoke, const Frames& frames) {
  const int count = smoke ? 4 : 48, side = smoke ? 256 : 4096;
  quorvane::PictureFile picture = quorvane::PictureOf(3, side, side);
  std::string original = std::string(dir) + "/large-0.tga";
  if (!quorvane::WriteBytes(original, picture.file)) return false;
  // One file under many names: each a request of its own.
  std::vector<std::string> files{original};
  for (int i = 1; i < count; ++i) {
    files.push_back(std::string(dir) + "/large-" + std::to_string(i) + ".tga");
    std::filesystem::create_hard_link(original, files.back());
  }
  const TextureOptions bc1 = {.compression = TextureCompression::kEncoderFast, .mipmaps = true};
  const TextureOptions bc7 = {.compression = TextureCompression::kEncoderFast,
                              .encoderFormat = quorvane::BlockFormat::kBC7,
                              .mipmaps = true};
  const struct {
    const char* name;
    TextureOptions options;
  } formats[] = {{"BC1", bc1}, {"BC7", bc7}};
  double longestFrameMs = 0;
  int latestDrawable = 0, failed = 0;
  for (const auto& format : formats) {
    printf("\n%d requests of %d x %d colour (%s, kEncoderFast, mipmaps), one call a frame\n", count,
           side, side, format.name);
    Streamed streamed = StreamLarge(files, format.options, frames);
    printf(
        "  total %.1f ms, %d frames; longest frame in the upload %.2f ms; drawable %d frames "
        "after prepared, at the latest\n",
        streamed.totalMs, streamed.frames, streamed.longestFrameMs, streamed.latestDrawable);
    std::vector<double> sorted = streamed.framesMs;
    std::sort(sorted.rbegin(), sorted.rend());
    printf("  frames over budget + 0.5 ms: %zu; the five longest:",
           static_cast<size_t>(std::count_if(sorted.begin(), sorted.end(), [](double ms) {
             return ms > Milliseconds(kBudget) + 0.5;
           })));
    for (size_t i = 0; i < std::min<size_t>(5, sorted.size()); ++i) printf(" %.2f", sorted[i]);
    printf(" ms\n");
    fflush(stdout);
    longestFrameMs = std::max(longestFrameMs, streamed.longestFrameMs);
    latestDrawable = std::max(latestDrawable, streamed.latestDrawable);
    failed += streamed.failed;
  }
  double withMipmaps = LoadedMs(original, bc1);
  double without = LoadedMs(original, {.compression = TextureCompression::kEncoderFast});
  printf("  synchronous LoadTextureFile, median of 3: %.1f ms with mipmaps, %.1f without (%.2f)\n",
         withMipmaps, without, withMipmaps / without);
  const TextureOptions best = {.compression = TextureCompression::kEncoderBest, .mipmaps = true};
  std::vector<std::string> six(files.begin(), files.begin() + std::min<size_t>(6, files.size()));
  double stopped = StoppedMs(six, best);
  double stage = LongestStageMs(picture, quorvane::CompressionQuality::kBest);
  printf(
      "  StopBackgroundLoader with %zu kEncoderBest mipmapped requests in flight: %.1f ms; the "
      "longest stage of one (a band of level 0's compression) %.1f ms\n",
      six.size(), stopped, stage);
  if (failed) fprintf(stderr, "%d streamed loads failed\n", failed);
  if (smoke) return failed == 0;
  double frameGoal = Milliseconds(kBudget) + 0.5;
  printf("  goal: longest frame <= budget + 0.5 = %.2f ms: %s\n", frameGoal,
         Verdict(longestFrameMs <= frameGoal));
  printf("  goal: every texture drawable within one frame of being prepared: %s\n",
         Verdict(latestDrawable <= 1));
  printf("  goal: synchronous with mipmaps <= 1.3 x without: %s\n",
         Verdict(withMipmaps <= 1.3 * without));
  printf("  goal: the stop <= 50 ms + the longest stage of one = %.1f ms: %s\n", 50 + stage,
         Verdict(stopped <= 50 + stage));
  return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, calls = false, streaming = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strcmp(argv[i], "--calls") == 0) {
      calls = true;
    } else if (strcmp(argv[i], "--streaming") == 0) {
      streaming = true;
    } else {
      fprintf(stderr, "usage: %s [--smoke | --calls | --streaming]\n", argv[0]);
      return 2;
    }
  }
  const int count = smoke ? 8 : 64, size = smoke ? 67 : 1024;

  quorvane::EglSession session;
  if (const char* failure =
          quorvane::BeginEglSession(quorvane::EglProfile::kCompatibility, session)) {
    fprintf(stderr, "%s: %s\n", argv[0], failure);
    quorvane::EndEglSession(session);
    return 1;
  }
  if (calls) {
    TimeCalls();
    quorvane::EndEglSession(session);
    return 0;
  }
  char dir[] = "/tmp/background-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::vector<std::string> files;
  for (int components = 1; components <= 4; ++components) {
    quorvane::PictureFile picture = quorvane::PictureOf(components, size, size);
    for (int i = components - 1; i < count; i += 4) {
      std::string path = std::string(dir) + "/" + std::to_string(i) + "-" + picture.name;
      if (!quorvane::WriteBytes(path, picture.file)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());

  unsigned cores = static_cast<unsigned>(quorvane::UsableCores());
  printf(
      "%d pictures of %d x %d (BMP, PCX, TGA); %u cores; budget %.1f ms a frame of %.1f ms; %s\n",
      count, size, size, cores, Milliseconds(kBudget), Milliseconds(kFrame),
      reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  const struct {
    const char* name;
    TextureOptions options;
  } ways[] = {
      {"mipmaps", {.mipmaps = true}},
      {"kEncoderFast, mipmaps", {.compression = TextureCompression::kEncoderFast, .mipmaps = true}},
  };
  int status = 0;
  auto frames = std::make_unique<Frames>();
  for (const auto& way : ways) {
    if (streaming) break;
    Run synchronous = Synchronously(files, way.options);
    Run background = InTheBackground(files, way.options, kBudget, Calls::kTheBudgetLeft, *frames);
    // One texture's upload under the same load: the same files, workers and
    // frames again, each upload timed alone; a call of the run above that
    // uploads several times only their sum.
    Run alone = InTheBackground(files, way.options, kBudget, Calls::kOneUploadEach, *frames);
    if (synchronous.failed || background.failed || alone.failed) {
      fprintf(stderr, "%s: %d synchronous and %d + %d background loads failed\n", way.name,
              synchronous.failed, background.failed, alone.failed);
      status = 1;
    }
    double ratio = background.totalMs / synchronous.totalMs;
    printf("\n%s\n", way.name);
    printf("  synchronous total          %9.1f ms, CPU %.1f ms\n", synchronous.totalMs,
           synchronous.cpuMs);
    printf(
        "  background total           %9.1f ms (%.2f of the synchronous), %d frames, CPU %.1f ms\n",
        background.totalMs, ratio, background.frames, background.cpuMs);
    printf("  longest frame in the upload %8.2f ms\n", background.longestFrameMs);
    printf(
        "  one texture's upload: median %.2f ms, longest %.2f ms, each of the %zu timed alone in "
        "a second background run; in this run's %zu calls that reported one: median %.2f, "
        "longest %.2f ms\n",
        Median(alone.singleUploadsMs), Longest(alone.singleUploadsMs), alone.singleUploadsMs.size(),
        background.singleUploadsMs.size(), Median(background.singleUploadsMs),
        Longest(background.singleUploadsMs));
    // What bounds the total: frames that spent their budget wait for the GL
    // thread; frames that did not, for the workers.
    printf(
        "  uploads %.1f ms in all; %d of %d frames spent their budget; CPU over %u cores %.1f "
        "ms\n",
        background.uploadsMs, background.fullFrames, background.frames, cores,
        background.cpuMs / cores);
    if (smoke) continue;
    // Every exact time of one upload, from either run: a frame that uploads
    // one texture only is within the goal whatever it takes.
    double longestUpload =
        std::max(Longest(alone.singleUploadsMs), Longest(background.singleUploadsMs));
    double frameGoal = Milliseconds(kBudget) + longestUpload;
    printf("  goal: longest frame <= budget + the longest one upload of either = %.2f ms: %s\n",
           frameGoal, Verdict(background.longestFrameMs <= frameGoal));
    double needed = cores >= 15 ? 0.25 : cores <= 2 ? 0.5 : 0;
    if (needed == 0)
      printf("  goal: the total names 2 and 15 cores only, not judged at %u\n", cores);
    else
      printf("  goal: background total <= %.2f of the synchronous on %u cores: %s\n", needed, cores,
             Verdict(ratio <= needed));
    fflush(stdout);
  }
  if (!JudgeStreaming(dir, smoke, *frames)) status = 1;
  frames.reset();
  quorvane::ReleaseAllTextures();
  std::filesystem::remove_all(dir);
  quorvane::EndEglSession(session);
  return status;
}
