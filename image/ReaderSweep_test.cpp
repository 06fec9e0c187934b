// Every single-byte change (each bit flipped, the byte set to 0x00, set to
// 0xFF) and every truncation of a small valid file of each kind. Each
// decode must end cleanly, which the sanitizer build checks for faults and
// leaks, and any picture handed out must be initialised to its last byte.
//
// Initialised is checked by sweeping twice, in two child processes whose
// fresh heap blocks and stack are filled with different bytes beforehand
// (MALLOC_PERTURB_ with glibc's thread cache off, or ASan's malloc fill,
// and a painted stack), and requiring the same pictures from both: a byte
// that a reader never wrote would come out as the fill.
//
// Under an emulator the program cannot run itself again, and Windows has
// no posix_spawn: built with QUORVANE_SWEEP_IN_ONE_PROCESS, both sweeps
// run in the test's own process, glibc told the heap fill while it runs
// (its thread cache is off when CTest runs the test), and elsewhere only
// the stack painted.
#ifdef QUORVANE_SWEEP_IN_ONE_PROCESS
#include <malloc.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DecodeForTest.h"
#include "Decoding.h"
#include "SampleImages.h"

#ifndef QUORVANE_SWEEP_IN_ONE_PROCESS
extern char** environ;
#endif

namespace quorvane::detail {

// Names the test's parameter in gtest's listings.
void PrintTo(const SampleImage& sample, std::ostream* out) { *out << sample.name; }

namespace {

// Calls visit(bytes, description) for every file one changed byte or one
// cut away from `file`; a change that leaves the byte as it was is none.
template <typename Visit>
void ForEachVariant(const Bytes& file, Visit visit) {
  Bytes variant = file;
  for (size_t at = 0; at < file.size(); ++at) {
    const Byte original = file[at];
    std::vector<Byte> values = {0x00, 0xFF};
    for (int bit = 0; bit < 8; ++bit) values.push_back(original ^ (1 << bit));
    for (size_t i = 0; i < values.size(); ++i) {
      bool repeated =
          std::find(values.begin(), values.begin() + i, values[i]) != values.begin() + i;
      if (values[i] == original || repeated) continue;
      variant[at] = values[i];
      visit(variant, "byte " + std::to_string(at) + " set to " + std::to_string(values[i]));
    }
    variant[at] = original;
  }
  for (size_t length = 0; length < file.size(); ++length)
    visit(Bytes(file.begin(), file.begin() + length),
          "cut to " + std::to_string(length) + " bytes");
}

uint64_t Digest(uint64_t hash, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const uint64_t kPrime = 0x100000001b3ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

// Leaves `fill` in the stack below the caller, where a decoder's locals
// will lie.
__attribute__((noinline)) void PaintStack(Byte fill) {
  Byte area[1 << 18];
  memset(area, fill, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

// Decodes every variant, with the stack below painted with `fill`; returns
// one digest of each result.
std::vector<uint64_t> SweepDigests(const SampleImage& sample, Byte fill) {
  std::vector<uint64_t> digests;
  MemoryImageReader read = ChooseMemoryImageReader(sample.name.c_str());
  ForEachVariant(sample.bytes, [&](const Bytes& file, const std::string& what) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, components = 0;
    PaintStack(fill);
    int ok = read(file.data(), file.size(), "sweep", &pixels, &width, &height, &components);
    uint64_t digest = Digest(0xcbf29ce484222325ull, &ok, sizeof ok);
    if (ok) {
      bool sane = pixels && width >= 0 && height >= 0 && components >= 1 &&
                  PictureFits(width, height, components);
      if (!sane) {
        // Standard output is silenced during a sweep.
        fprintf(stderr, "%s, %s: %d x %d x %d\n", sample.name.c_str(), what.c_str(), width, height,
                components);
        ADD_FAILURE();
        return;
      }
      int shape[] = {width, height, components};
      digest = Digest(digest, shape, sizeof shape);
      digest = Digest(digest, pixels, static_cast<size_t>(width) * height * components);
      free(pixels);
    }
    digests.push_back(digest);
  });
  return digests;
}

#ifdef QUORVANE_SWEEP_IN_ONE_PROCESS
// Sweeps with fresh heap blocks filled with `fill` where the C library can
// be told so while running.
std::vector<uint64_t> SweepWithFill(const SampleImage& sample, Byte fill) {
#ifdef M_PERTURB
  mallopt(M_PERTURB, fill);
#endif
  testing::internal::CaptureStdout();
  std::vector<uint64_t> digests = SweepDigests(sample, fill);
  testing::internal::GetCapturedStdout();
#ifdef M_PERTURB
  mallopt(M_PERTURB, 0);
#endif
  return digests;
}
#else
const char kFillVariable[] = "QUORVANE_SWEEP_FILL";
const char kDigestsVariable[] = "QUORVANE_SWEEP_DIGESTS";

// The child's side: writes the digests of the sweep to `digestsPath`.
void SweepInChild(const SampleImage& sample, Byte fill, const char* digestsPath) {
  std::vector<uint64_t> digests = SweepDigests(sample, fill);
  std::ofstream out(digestsPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(digests.data()), digests.size() * sizeof digests[0]);
  ASSERT_TRUE(out.good());
}

// Runs this test again in a child whose fresh memory is filled with `fill`;
// returns the child's digests. The child finds its sample from the test's
// name.
std::vector<uint64_t> SweepWithFill(const SampleImage&, Byte fill) {
  char digestsPath[] = "/tmp/reader-sweep-XXXXXX";
  int fd = mkstemp(digestsPath);
  EXPECT_GE(fd, 0);
  close(fd);
  std::string fillText = std::to_string(fill);
  const char* asan = getenv("ASAN_OPTIONS");
  std::vector<std::string> settings = {
      std::string(kFillVariable) + "=" + fillText,
      std::string(kDigestsVariable) + "=" + digestsPath,
      "MALLOC_PERTURB_=" + fillText,
      // Blocks from the thread cache would skip the perturbation.
      "GLIBC_TUNABLES=glibc.malloc.tcache_count=0",
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":malloc_fill_byte=" + fillText +
          ":max_malloc_fill_size=2147483647",
  };
  std::vector<char*> env;
  for (std::string& setting : settings) env.push_back(&setting[0]);
  for (char** entry = environ; *entry; ++entry) {
    std::string name(*entry, strcspn(*entry, "="));
    bool replaced = false;
    for (const std::string& setting : settings)
      replaced |= setting.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(*entry);
  }
  env.push_back(nullptr);

  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, &filter[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The readers' messages and gtest's report of the child.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child;
  int spawned = posix_spawn(&child, exe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  std::vector<uint64_t> digests;
  EXPECT_EQ(spawned, 0);
  int status = 0;
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    std::ifstream in(digestsPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    digests.resize(bytes.size() / sizeof(uint64_t));
    memcpy(digests.data(), bytes.data(), digests.size() * sizeof(uint64_t));
  } else {
    ADD_FAILURE() << "the sweep with fill " << fillText << " ended with status " << status;
  }
  unlink(digestsPath);
  return digests;
}
#endif

class ReaderSweepTest : public testing::TestWithParam<SampleImage> {};

TEST_P(ReaderSweepTest, EveryByteChangeAndCutDecodesCleanlyToInitialisedPixels) {
  const SampleImage& sample = GetParam();
#ifndef QUORVANE_SWEEP_IN_ONE_PROCESS
  if (const char* fill = getenv(kFillVariable)) {
    SweepInChild(sample, static_cast<Byte>(atoi(fill)), getenv(kDigestsVariable));
    return;
  }
#endif
  std::vector<std::string> cases;
  ForEachVariant(sample.bytes,
                 [&](const Bytes&, const std::string& what) { cases.push_back(what); });
  std::vector<uint64_t> first = SweepWithFill(sample, 0x5A);
  std::vector<uint64_t> second = SweepWithFill(sample, 0xA5);
  ASSERT_EQ(first.size(), cases.size());
  ASSERT_EQ(second.size(), cases.size());
  int differing = 0;
  for (size_t i = 0; i < cases.size(); ++i)
    if (first[i] != second[i] && ++differing <= 10)
      ADD_FAILURE() << sample.name << ", " << cases[i] << ": uninitialised bytes in the picture";
  printf("%s: %zu cases swept\n", sample.name.c_str(), cases.size());
}

std::vector<SampleImage> SweptSamples() {
  std::vector<SampleImage> swept;
  for (const SampleImage& sample : SampleImages())
    if (sample.swept) swept.push_back(sample);
  return swept;
}

INSTANTIATE_TEST_SUITE_P(Samples, ReaderSweepTest, testing::ValuesIn(SweptSamples()),
                         [](const testing::TestParamInfo<SampleImage>& info) {
                           return info.param.name.substr(0, info.param.name.find('.'));
                         });

}  // namespace

}  // namespace quorvane::detail
