// quorvane-bake: pictures in, the DDS or KTX2 textures the texture manager
// would make of them out (TextureLoader.h's rules: grey to BC4, grey and
// alpha to BC5, sRGB grey widened to colour), so that a baked file loads
// to the same blocks. Folders are mirrored; the pictures are baked one a
// task over a pool of threads, each alone on its picture, so the bytes are
// the same for any count. A stamp beside each output holds a hash of the
// source, the options and the output: a picture whose stamp still holds is
// not baked again.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define isatty _isatty
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <quorvane/BlockCompression.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>
#include <quorvane/TextureContainer.h>

#include "CommandLine.h"
#include "PixelWidening.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Raised whenever the bytes baked from the same picture and options change
// (the compressor's or the writers' output), so that stamps of an older
// tool no longer hold.
constexpr int kEncoderRevision = 2;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Usage() {
  return "usage: quorvane-bake [OPTION]... PICTURE|FOLDER... -o FOLDER\n"
         "       quorvane-bake [OPTION]... PICTURE -o FILE.dds|FILE.ktx2\n"
         "       quorvane-bake -h|--help|--version\n"
         "Bakes pictures into the textures the texture manager makes of them. A FOLDER's\n"
         "pictures (by their suffixes) are baked into the output FOLDER under the same\n"
         "relative names, the suffix replaced by the container's; a picture named alone\n"
         "goes to the top of it. An output ending in .dds or .ktx2, with one PICTURE, is\n"
         "the file written. A PICTURE of - is standard input, an output of - standard\n"
         "output; neither has a stamp.\n"
         "  -o, --output=OUT        the output folder or file\n"
         "      --container=KIND    dds or ktx2 (the default; a file's is its suffix)\n"
         "  -f, --format=FORMAT     auto (the default), bc1, bc3, bc4, bc5 or bc7\n"
         "  -q, --quality=QUALITY   fast (the default), best, or a level from 0 (fastest)\n"
         "                          to 8 (best; fast is 1)\n"
         "  -m, --mipmaps           every level down to 1 x 1\n"
         "      --mip-filter=KIND   the mipmaps' filter: box (the default), kaiser,\n"
         "                          lanczos or mitchell\n"
         "      --mip-edge=EDGE     past the edge the filter reads clamp (the default)\n"
         "                          or wrap (a repeating texture)\n"
         "      --normal-map        the picture's colour is a unit vector, filtered as\n"
         "                          one; auto then keeps x and y as BC5; not with --srgb\n"
         "      --srgb              the colour channels are sRGB\n"
         "      --grey=AS           a grey picture as grey (the default) or alpha\n"
         "  -j, --jobs=N            pictures baked at once (default: the usable cores)\n"
         "  -B, --always-bake       bake even the pictures whose stamps hold\n"
         "  -h, --help              this text\n"
         "      --version           the version\n"
         "-- ends the options. Exit status: 0 when every picture is baked or up to date,\n"
         "1 when any failed, 2 for bad usage.\n";
}

using tools::Command;

// These values travel through CommandLineOption::option as plain ints, and TakeOption casts them
// back, so each entry of kOptions needs a case there.
enum Option : int {
  kAlwaysBake,
  kContainer,
  kFormat,
  kGrey,
  kHelp,
  kJobs,
  kMipEdge,
  kMipFilter,
  kMipmaps,
  kNormalMap,
  kOutput,
  kQuality,
  kSrgb,
  kVersion
};

// Names can be shortened to any prefix that fits one entry, so adding an entry can make a prefix
// in use ambiguous: --c means container now, but would be refused once a second name began with c.
constexpr tools::CommandLineOption kOptions[] = {{"always-bake", Option::kAlwaysBake, false, 'B'},
                                                 {"container", Option::kContainer, true, 0},
                                                 {"format", Option::kFormat, true, 'f'},
                                                 {"grey", Option::kGrey, true, 0},
                                                 {"help", Option::kHelp, false, 'h'},
                                                 {"jobs", Option::kJobs, true, 'j'},
                                                 {"mip-edge", Option::kMipEdge, true, 0},
                                                 {"mip-filter", Option::kMipFilter, true, 0},
                                                 {"mipmaps", Option::kMipmaps, false, 'm'},
                                                 {"normal-map", Option::kNormalMap, false, 0},
                                                 {"output", Option::kOutput, true, 'o'},
                                                 {"quality", Option::kQuality, true, 'q'},
                                                 {"srgb", Option::kSrgb, false, 0},
                                                 {"version", Option::kVersion, false, 0}};

// One value of an option's and what it stands for.
template <typename Value>
struct Choice {
  // Must be in lower case, since TakeChoice lowers what the user typed before comparing. The
  // tables' names also go into the stamps through OptionsLine, so renaming one makes the stamps
  // that hold it stale.
  std::string_view name;
  Value value;
};

constexpr Choice<BlockFormat> kFormats[] = {
    {"auto", BlockFormat::kAutomatic}, {"bc1", BlockFormat::kBC1}, {"bc3", BlockFormat::kBC3},
    {"bc4", BlockFormat::kBC4},        {"bc5", BlockFormat::kBC5}, {"bc7", BlockFormat::kBC7}};
constexpr Choice<CompressionQuality> kQualities[] = {{"fast", CompressionQuality::kFast},
                                                     {"best", CompressionQuality::kBest}};
constexpr Choice<MipmapFilter> kMipmapFilters[] = {{"box", MipmapFilter::kBox},
                                                   {"kaiser", MipmapFilter::kKaiser},
                                                   {"lanczos", MipmapFilter::kLanczos3},
                                                   {"mitchell", MipmapFilter::kMitchell}};
constexpr Choice<MipmapEdge> kMipmapEdges[] = {{"clamp", MipmapEdge::kClamp},
                                               {"wrap", MipmapEdge::kWrap}};
// TextureOptions' GreyAs, which the texture library, a GL one, holds.
enum class Grey { kGrey, kAlpha };

constexpr Choice<Grey> kGreys[] = {{"grey", Grey::kGrey}, {"alpha", Grey::kAlpha}};
constexpr Choice<ContainerKind> kContainers[] = {{"dds", ContainerKind::kDds},
                                                 {"ktx2", ContainerKind::kKtx2}};

// The reverse of TakeChoice. The search result is dereferenced without a test for the end, so
// every value passed must have an entry in its table; a new enumerator needs one before it can
// reach OptionsLine.
template <typename Value, size_t count>
std::string_view NameOf(const Choice<Value> (&choices)[count], Value value) {
  return std::ranges::find(choices, value, &Choice<Value>::value)->name;
}

// What a picture is baked with; the stamp records all of it.
struct BakeOptions {
  ContainerKind container = ContainerKind::kKtx2;
  BlockFormat format = BlockFormat::kAutomatic;
  CompressionQuality quality = CompressionQuality::kFast;
  // While this is 0 or more, OptionsLine writes it in place of the quality's name.
  int level = -1;  // as CompressionOptions::level: -1 the level `quality` names
  bool mipmaps = false;
  MipmapFilter mipmapFilter = MipmapFilter::kBox;
  MipmapEdge mipmapEdge = MipmapEdge::kClamp;
  bool normalMap = false;
  bool srgb = false;
  Grey grey = Grey::kGrey;
};

// Gives the options as one line of text, which StampHolds compares as a whole. An option that
// changes the baked bytes must appear here, or a change of it would leave old outputs counted as
// up to date. The comparison is of text, not of meaning: quality=1 and quality=fast differ, so
// going from one to the other bakes again. The number of jobs is left out because it does not
// change the bytes.
std::string OptionsLine(const BakeOptions& options) {
  return "container=" + std::string(NameOf(kContainers, options.container)) +
         " format=" + std::string(NameOf(kFormats, options.format)) + " quality=" +
         (options.level < 0 ? std::string(NameOf(kQualities, options.quality))
                            : std::to_string(options.level)) +
         " mipmaps=" + (options.mipmaps ? "yes" : "no") +
         " mip-filter=" + std::string(NameOf(kMipmapFilters, options.mipmapFilter)) +
         " mip-edge=" + std::string(NameOf(kMipmapEdges, options.mipmapEdge)) +
         " normal-map=" + (options.normalMap ? "yes" : "no") +
         " srgb=" + (options.srgb ? "yes" : "no") +
         " grey=" + std::string(NameOf(kGreys, options.grey)) + " encoder=" QUORVANE_VERSION "." +
         std::to_string(kEncoderRevision);
}

// What the command line gave, the strings still pointing into argv. The container is optional so
// that ParseArguments can tell a kind that was asked for, which must match the output's suffix,
// from none given. Its final value is then copied into bake.container, the one the later steps
// read.
struct Arguments {
  std::vector<const char*> inputs;
  const char* output = nullptr;
  std::optional<ContainerKind> container;
  BakeOptions bake;
  int jobs = 0;
  bool alwaysBake = false;
};

// Looks the value up without regard to case. On a miss the caller's variable keeps what it had,
// and the problem lists every name in the table, so the message follows the table when that
// changes.
template <typename Value, size_t count>
bool TakeChoice(const Choice<Value> (&choices)[count], std::string_view spelled, const char* value,
                Value* taken, std::string* problem) {
  std::string lower = Lowercase(value);
  auto found = std::ranges::find(choices, std::string_view(lower), &Choice<Value>::name);
  if (found != std::end(choices)) {
    *taken = found->value;
    return true;
  }
  std::string valid;
  for (const Choice<Value>& choice : choices)
    valid += (valid.empty() ? "" : ", ") + std::string(choice.name);
  *problem = "invalid argument '" + std::string(value) + "' for '" + std::string(spelled) +
             "'; valid arguments are " + valid;
  return false;
}

// Options that take a choice share one exit: TakeChoice's answer becomes kRun or kBadUsage at the
// end. A repeated option overrides the earlier one, except for --output, which is refused. Rules
// between options are left to ParseArguments, because the order in which they are given must not
// matter.
Command TakeOption(const tools::CommandLineOption& option, const char* value, Arguments* arguments,
                   std::string* problem) {
  std::string spelled = "--" + std::string(option.name);
  BakeOptions& bake = arguments->bake;
  bool taken = true;
  switch (static_cast<Option>(option.option)) {
    case Option::kAlwaysBake:
      arguments->alwaysBake = true;
      break;
    case Option::kContainer: {
      ContainerKind kind = ContainerKind::kKtx2;
      taken = TakeChoice(kContainers, spelled, value, &kind, problem);
      arguments->container = kind;
      break;
    }
    case Option::kFormat:
      taken = TakeChoice(kFormats, spelled, value, &bake.format, problem);
      break;
    case Option::kGrey:
      taken = TakeChoice(kGreys, spelled, value, &bake.grey, problem);
      break;
    case Option::kQuality:
      // A level is one digit alone: "1x" and "10" are none.
      if (value[0] >= '0' && value[0] <= '0' + kBestLevel && value[1] == 0) {
        bake.level = value[0] - '0';
        break;
      }
      // Clears a level given earlier, so that the last --quality wins: -q 8 -q best ends with
      // level -1 and best, not with level 8.
      bake.level = -1;
      taken = TakeChoice(kQualities, spelled, value, &bake.quality, problem);
      if (!taken) *problem += ", or a level from 0 to " + std::to_string(kBestLevel);
      break;
    case Option::kMipFilter:
      taken = TakeChoice(kMipmapFilters, spelled, value, &bake.mipmapFilter, problem);
      break;
    case Option::kMipEdge:
      taken = TakeChoice(kMipmapEdges, spelled, value, &bake.mipmapEdge, problem);
      break;
    case Option::kMipmaps:
      bake.mipmaps = true;
      break;
    case Option::kNormalMap:
      bake.normalMap = true;
      break;
    case Option::kSrgb:
      bake.srgb = true;
      break;
    case Option::kJobs: {
      char* end = nullptr;
      errno = 0;
      long jobs = strtol(value, &end, 10);
      // Each test catches what the others miss: an empty value leaves *end at 0 just as a full
      // number does, *end finds trailing text as in 4x, and errno tells a number too large for a
      // long.
      if (!*value || *end || errno || jobs < 0 || jobs > 4096) {
        *problem = "invalid argument '" + std::string(value) + "' for '" + spelled +
                   "'; a count of 0 (the usable cores) to 4096 is needed";
        return Command::kBadUsage;
      }
      arguments->jobs = static_cast<int>(jobs);
      break;
    }
    case Option::kOutput:
      if (arguments->output) {
        *problem = "option '--output' given twice";
        return Command::kBadUsage;
      }
      arguments->output = value;
      break;
    case Option::kHelp:
      return Command::kHelp;
    case Option::kVersion:
      return Command::kVersion;
  }
  return taken ? Command::kRun : Command::kBadUsage;
}

bool NamesContainerFile(std::string_view path, ContainerKind* kind) {
  std::string lower = Lowercase(path);
  for (const Choice<ContainerKind>& choice : kContainers) {
    if (lower.ends_with("." + std::string(choice.name))) {
      *kind = choice.value;
      return true;
    }
  }
  return false;
}

// The whole command line is read before anything is baked, so that bad
// usage bakes nothing; options count in order, and the first --help,
// --version or fault ends the reading.
Command ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem) {
  tools::CommandLineTakers takers = {
      .operand =
          [arguments](const char* input) {
            // Operands are only collected here. Whether one is a file, a folder or standard input
            // matters once the output is known, further down and in ListJobs.
            arguments->inputs.push_back(input);
            return Command::kRun;
          },
      .option = [&](const tools::CommandLineOption& option,
                    const char* value) { return TakeOption(option, value, arguments, problem); }};
  Command read = tools::ReadCommandLine(argc, argv, kOptions, takers, problem);
  if (read != Command::kRun) return read;
  if (arguments->inputs.empty()) {
    *problem = "missing picture operand";
    return Command::kBadUsage;
  }
  if (!arguments->output) {
    *problem = "missing output: give '-o FOLDER' or '-o FILE'";
    return Command::kBadUsage;
  }
  if (arguments->bake.normalMap && arguments->bake.srgb) {
    *problem = "a normal map ('--normal-map') is not sRGB ('--srgb')";
    return Command::kBadUsage;
  }
  // The projection to string_view makes this compare text; comparing the const char pointers
  // themselves would compare addresses.
  if (std::ranges::count(arguments->inputs, std::string_view("-"),
                         [](const char* input) { return std::string_view(input); }) > 1) {
    *problem = "only one PICTURE may be '-'";
    return Command::kBadUsage;
  }
  ContainerKind named = ContainerKind::kKtx2;
  std::string_view output = arguments->output;
  // For "-" the second half is not evaluated and `named` stays unset by any suffix, which is why
  // the suffix check below leaves that output out.
  bool outputFile = output == "-" || NamesContainerFile(output, &named);
  bool standardInput = std::ranges::any_of(
      arguments->inputs, [](const char* input) { return std::string_view(input) == "-"; });
  if (outputFile && arguments->inputs.size() != 1) {
    *problem = "the output '" + std::string(output) + "' is one file, for one PICTURE alone";
    return Command::kBadUsage;
  }
  // Standard input has no file name from which a name inside an output folder could be made.
  if (standardInput && !outputFile) {
    *problem = "a PICTURE of '-' needs an output file";
    return Command::kBadUsage;
  }
  // The suffix decides the container: -o a.dds alone gives DDS, and with --container=ktx2 it is
  // refused. For an output of "-" or a folder, --container decides, or KTX2 where it was not
  // given.
  if (output != "-" && outputFile) {
    if (arguments->container && *arguments->container != named) {
      *problem = "option '--container' does not match the output file's suffix";
      return Command::kBadUsage;
    }
    arguments->container = named;
  }
  arguments->bake.container = arguments->container.value_or(ContainerKind::kKtx2);
  return Command::kRun;
}

// A 64-bit hash of bytes, for stamps: words mixed in as little-endian, so
// that a stamp holds on any host, and a final avalanche of the length.
uint64_t HashBytes(const unsigned char* data, size_t size) {
  // The constants, the shifts and the order of the steps are all part of the stamp format:
  // changing any of them changes the hashes, and pictures already baked are then baked once more.
  constexpr uint64_t kMultiplier = 0x9fb21c651e98df25ULL;
  uint64_t hash = 0x2545f4914f6cdd1dULL;
  auto mix = [&hash](uint64_t word) {
    word *= kMultiplier;
    word ^= word >> 29;
    hash = (hash ^ word) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash << 27) | (hash >> 37);
  };
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word = 0;
    // Goes from the highest byte down, so data[at] ends in the lowest 8 bits whatever the host's
    // byte order, and no unaligned word is read.
    for (int i = 7; i >= 0; --i) word = (word << 8) | data[at + i];
    mix(word);
  }
  uint64_t tail = 0;
  // The 0 to 7 bytes left over. For 11 bytes the loop above stops with at = 8, and this takes
  // data[10], data[9] and data[8]. With no bytes left a zero word is still mixed, so empty input
  // never touches data.
  for (size_t i = size; i > at; --i) tail = (tail << 8) | data[i - 1];
  mix(tail);
  // The tail is padded with zeros, so input that differs only in zero bytes at its end can give
  // the same words; the length tells the two apart.
  hash ^= size;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 33);
}

// Fixed at 16 digits with leading zeros, plus the terminating null, so that equal hashes give
// equal text in the stamp.
std::string Hex(uint64_t value) {
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A picture to bake and where to: "-" for standard input and output.
struct Job {
  std::string source;
  std::string output;
};

// Reads a whole file, or standard input; on failure says why in `problem`.
bool ReadWhole(const std::string& path, std::vector<unsigned char>* bytes, std::string* problem) {
  // Bytes are appended to what the vector holds, so callers pass an empty one. Only a file opened
  // here is closed; stdin stays open.
  bool standardInput = path == "-";
  FILE* file = standardInput ? stdin : fopen(path.c_str(), "rb");
  if (!file) {
    *problem = path + ": cannot be opened: " + strerror(errno);
    return false;
  }
  struct stat status;
  // Opening a folder for reading can succeed on some systems, so the type is checked on the open
  // file. The test for standard input must come first: `status` is filled in only for files, and
  // the size below is read under the same condition.
  if (!standardInput && (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))) {
    fclose(file);
    *problem = path + ": is not a regular file";
    return false;
  }
  // A file is read in one piece, the size it has; a stream in pieces.
  size_t piece = standardInput ? size_t(1) << 16 : static_cast<size_t>(status.st_size) + 1;
  for (size_t got = piece; got == piece && !ferror(file);) {
    size_t held = bytes->size();
    bytes->resize(held + piece);
    got = fread(bytes->data() + held, 1, piece, file);
    // Cuts the vector back to what was really read, so its size is the file's length after the
    // last, short piece too.
    bytes->resize(held + got);
  }
  bool failed = ferror(file);
  // Kept before fclose, which may change errno, so that the message gives the reason of the failed
  // read.
  int error = errno;
  if (!standardInput) fclose(file);
  if (failed) *problem = path + ": cannot be read: " + strerror(error);
  return !failed;
}

// Writes `bytes` to a file beside `path` and renames it to `path`, so that
// `path` holds either its old bytes or all of the new ones.
bool WriteAtomically(const std::string& path, std::span<const unsigned char> bytes,
                     std::string* problem) {
  // The temporary file sits in the same folder because a rename cannot replace a file across file
  // systems. The process number keeps two runs apart; within one run the names differ because
  // RefuseSharedOutputs has left no two jobs with one output.
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  FILE* file = fopen(temporary.c_str(), "wb");
  int error = file ? 0 : errno;
  if (file) {
    if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno ? errno : EIO;
    // Buffered bytes may be written only at the close, so a full disk can first show here. An
    // earlier error is kept, as it is the cause.
    if (fclose(file) != 0 && !error) error = errno ? errno : EIO;
  }
  std::error_code renamed;
  if (!error) fs::rename(temporary, path, renamed);
  if (error || renamed) {
    std::error_code ignored;
    // Removed only if it was opened here. A failure to remove it is ignored, so that the message
    // keeps the first reason.
    if (file) fs::remove(temporary, ignored);
    *problem = path + ": " + (error ? strerror(error) : renamed.message());
    return false;
  }
  return true;
}

// Added after the whole name, giving stone.ktx2.bake-stamp, so that stone.dds and stone.ktx2 in
// one folder have a stamp each.
std::string StampPath(const std::string& output) { return output + ".bake-stamp"; }

// Both the writer in Bake and the check in StampHolds build the text here, so the two cannot drift
// apart. Stamps are never parsed, only compared byte for byte, and any change to the wording makes
// the existing ones stale.
std::string StampText(uint64_t source, const std::string& options, uint64_t output) {
  return "quorvane-bake stamp\nsource " + Hex(source) + "\noptions " + options + "\noutput " +
         Hex(output) + "\n";
}

// Whether the output and its stamp still hold for a source of that hash.
bool StampHolds(const Job& job, uint64_t source, const std::string& options) {
  // A stamp or output that cannot be read counts as not holding, which leads to a bake and not to
  // a failure, hence the ignored reason. The output is hashed anew each time, so one that was
  // edited or cut short since its bake is found and replaced.
  std::vector<unsigned char> stamp, output;
  std::string ignored;
  if (!ReadWhole(StampPath(job.output), &stamp, &ignored) ||
      !ReadWhole(job.output, &output, &ignored))
    return false;
  std::string expected = StampText(source, options, HashBytes(output.data(), output.size()));
  return std::string_view(reinterpret_cast<const char*>(stamp.data()), stamp.size()) == expected;
}

// A picture's rows in the other order.
std::vector<unsigned char> TurnedRows(const PictureView& picture) {
  // Rows are taken as packed, one byte a component with no padding between them. Row y goes to
  // height - 1 - y: of 4 rows, row 0 lands in place 3.
  size_t row = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.components);
  std::vector<unsigned char> turned(row * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(picture.pixels + static_cast<size_t>(y) * row, row,
                turned.data() + static_cast<size_t>(picture.height - 1 - y) * row);
  return turned;
}

enum class Outcome { kBaked, kUpToDate, kFailed };

struct BakeResult {
  // Failure is the default, so a result that nobody filled in is not counted as a success.
  Outcome outcome = Outcome::kFailed;
  std::string message;  // the failure, or a warning for a picture baked
};

// Progress prints the message with only the program's name before it, so the text must itself name
// the file concerned.
BakeResult Failed(std::string message) { return {Outcome::kFailed, std::move(message)}; }

// The container's bytes, the texture manager's blocks for the picture:
// rows bottom first as it uploads them, which KTX2 keeps as they are and
// DDS turns where it can; where it cannot (a level whose height is no
// multiple of 4), the picture is compressed from its top row for DDS.
bool MakeContainer(const PictureView& picture, const BakeOptions& options, bool srgb, int threads,
                   ContainerWriteResult* written, std::string* problem) {
  CompressionOptions compression;
  compression.format = options.format;
  compression.quality = options.quality;
  compression.level = options.level;
  compression.mipmaps = options.mipmaps;
  compression.mipmapOptions.filter = options.mipmapFilter;
  compression.mipmapOptions.edge = options.mipmapEdge;
  compression.mipmapOptions.normalMap = options.normalMap;
  compression.srgb = srgb;
  compression.threads = threads;
  ContainerWriteOptions writing;
  writing.kind = options.container;
  // The second pass runs only for a DDS whose first write was unsupported. The picture then has to
  // be compressed again from turned pixels, because a block covers 4 rows: in a level 6 rows high
  // the blocks counted from the bottom and from the top do not cover the same rows.
  for (TextureRows rows : {TextureRows::kBottomFirst, TextureRows::kTopFirst}) {
    std::vector<unsigned char> turned;
    // A copy of the view, not of the pixels. In the second pass it points into `turned`, which
    // must therefore outlive the compression.
    PictureView compressed = picture;
    if (rows == TextureRows::kTopFirst) {
      turned = TurnedRows(picture);
      compressed.pixels = turned.data();
    }
    CompressionResult blocks = CompressPicture(compressed, compression);
    if (blocks.status != CompressionStatus::kOk) {
      *problem = std::string("cannot be compressed: ") + StatusName(blocks.status);
      return false;
    }
    // Declared outside the call so that it, like `blocks`, is still alive while WriteContainer
    // reads the texture.
    std::vector<unsigned char> storage;
    *written = WriteContainer(TextureOfCompression(blocks, srgb, rows, storage), writing);
    // Leaves the loop on success, on any failure that turning the rows would not cure, and for
    // KTX2. After the second pass the loop ends by itself, and the check below sees that pass's
    // result.
    if (written->status != ContainerWriteStatus::kUnsupported ||
        options.container != ContainerKind::kDds)
      break;
  }
  if (written->status != ContainerWriteStatus::kWritten) {
    *problem = written->message;
    return false;
  }
  return true;
}

// Takes one job from source bytes to finished output: hash the source, stop early if the stamp
// holds, decode, adapt the components, compress, write the output and then its stamp. It runs on
// several workers at once and shares nothing with the others but its constant arguments, so
// everything it reports goes back in the result.
BakeResult Bake(const Job& job, const BakeOptions& options, const std::string& optionsLine,
                bool alwaysBake, int threads) {
  std::vector<unsigned char> source;
  std::string problem;
  if (!ReadWhole(job.source, &source, &problem)) return Failed(problem);
  // Taken from the file's bytes before decoding, so that a picture that is up to date costs two or
  // three reads and no decoding or compression.
  uint64_t sourceHash = HashBytes(source.data(), source.size());
  bool stamped = job.source != "-" && job.output != "-";
  if (stamped && !alwaysBake && StampHolds(job, sourceHash, optionsLine))
    return {Outcome::kUpToDate, {}};

  ImageOptions reading;
  // The name "-" has no suffix from which a reader could be chosen.
  if (job.source == "-") reading.reader = ReaderChoice::kByContent;
  ImageResult read =
      ReadImage(ImageSource::Memory(source.data(), source.size(), job.source.c_str()), reading);
  if (!read.Loaded()) return Failed(read.message);
  // The reader's pixels are released with free, and holding them here covers every return below.
  // `picture` only refers to them, or later to `widened`, so both must live until MakeContainer is
  // done.
  std::unique_ptr<unsigned char, decltype(&free)> pixels(read.pixels, free);
  PictureView picture{read.pixels, read.width, read.height, read.components};
  // A unit vector needs at least three channels, and a grey picture has none to spare.
  // ParseArguments refuses --normal-map with --srgb, so the widening below cannot supply them
  // either.
  if (options.normalMap && picture.components < 3) {
    return Failed(job.source + ": a normal map needs 3 or 4 components a pixel, not " +
                  std::to_string(picture.components));
  }
  // As the texture manager: sRGB grey is widened to colour, but grey read as
  // alpha is no colour and keeps one component, with no sRGB.
  bool greyAsAlpha = picture.components == 1 && options.grey == Grey::kAlpha;
  std::vector<unsigned char> widened;
  if (options.srgb && picture.components <= 2 && !greyAsAlpha) {
    size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    // Grey goes from 1 to 3 components and grey with alpha from 2 to 4, so whether there is alpha
    // stays the same.
    int components = picture.components + 2;
    widened.resize(count * static_cast<size_t>(components));
    for (size_t i = 0; i < count; ++i) {
      unsigned char rgba[4];
      detail::WidenPixel(picture.pixels + i * static_cast<size_t>(picture.components),
                         picture.components, picture.components == 2, rgba);
      // The pixel passes through a buffer of four bytes, of which only the first three are kept
      // when the source has no alpha.
      std::copy_n(rgba, components, widened.data() + i * static_cast<size_t>(components));
    }
    picture.pixels = widened.data();
    picture.components = components;
  }
  // Tested after the widening: with --srgb this is true for all pictures but grey kept as alpha,
  // which still has one component.
  bool srgb = options.srgb && picture.components >= 3;

  ContainerWriteResult written;
  if (!MakeContainer(picture, options, srgb, threads, &written, &problem))
    return Failed(job.source + ": " + problem);
  // A picture cut short is baked, its missing pixels zero, as it loads.
  BakeResult baked{Outcome::kBaked, read.status == ImageStatus::kCutShort ? read.message : ""};
  if (job.output == "-") {
    // fwrite may only fill the buffer, so the flush is needed to learn whether the bytes really
    // went out.
    if (fwrite(written.bytes.data(), 1, written.bytes.size(), stdout) != written.bytes.size() ||
        fflush(stdout) != 0)
      return Failed(std::string("write error: ") + strerror(errno));
    return baked;
  }
  std::error_code made;
  fs::path parent = fs::path(job.output).parent_path();
  // A bare name such as stone.ktx2 has an empty parent, for which there is nothing to create.
  // Folders that already exist are no error, so workers writing to the same one do not fail each
  // other.
  if (!parent.empty()) fs::create_directories(parent, made);
  if (made) return Failed(parent.generic_string() + ": " + made.message());
  // The output goes first and the stamp second. If the run ends between them, the old stamp does
  // not match the new source, options or output, and the picture is baked again; in the other
  // order a stamp could stand beside an output not yet written.
  if (!WriteAtomically(job.output, written.bytes, &problem)) return Failed(problem);
  std::string stamp =
      StampText(sourceHash, optionsLine, HashBytes(written.bytes.data(), written.bytes.size()));
  // The output is already in place when its stamp fails. The picture still counts as failed, and
  // the next run bakes it again.
  if (stamped &&
      !WriteAtomically(StampPath(job.output),
                       {reinterpret_cast<const unsigned char*>(stamp.data()), stamp.size()},
                       &problem))
    return Failed(problem);
  return baked;
}

bool IsPictureName(const fs::path& path) {
  std::string suffix = Lowercase(path.extension().string());
  // Turns away names without a suffix and those ending in a bare dot. For Stone.TGA the suffix
  // becomes .tga, and what follows the dot is compared with the readers' list.
  if (suffix.size() < 2) return false;
  size_t count = 0;
  const char* const* suffixes = ImageFormatSuffixes(&count);
  return std::ranges::any_of(std::span(suffixes, count), [&](const char* known) {
    return std::string_view(suffix).substr(1) == known;
  });
}

std::string Suffix(ContainerKind kind) { return "." + std::string(NameOf(kContainers, kind)); }

// The jobs of the command line, in order, each folder's pictures sorted by
// path; what cannot be listed goes to `problems`. Paths are written with /,
// which Windows takes too, so that the messages are the same everywhere.
std::vector<Job> ListJobs(const Arguments& arguments, std::vector<std::string>* problems) {
  std::vector<Job> jobs;
  std::string_view output = arguments.output;
  ContainerKind ignored;
  // ParseArguments has already made sure that an output of this kind comes with exactly one input,
  // so inputs[0] is the whole list.
  if (output == "-" || NamesContainerFile(output, &ignored)) {
    std::error_code error;
    if (fs::is_directory(arguments.inputs[0], error))
      problems->push_back(std::string(arguments.inputs[0]) + ": is a folder, and '" +
                          std::string(output) + "' one file");
    else
      jobs.push_back({arguments.inputs[0], arguments.output});
    return jobs;
  }
  std::string suffix = Suffix(arguments.bake.container);
  for (const char* input : arguments.inputs) {
    std::error_code error;
    fs::path root(input);
    // Anything that is not a folder becomes a job, a missing file too: its failure is then
    // reported by Bake like that of any other picture.
    if (!fs::is_directory(root, error)) {
      // Only the file's own name is kept: with -o out, art/stone.png goes to out/stone.ktx2.
      fs::path out = fs::path(output) / root.filename();
      jobs.push_back({input, out.replace_extension(suffix).generic_string()});
      continue;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator walk(root, error), end;
    // The walk uses the error code and not exceptions. An error in a step or in asking for an
    // entry's type ends the loop, and none of the folder's pictures become jobs, since a partial
    // list would look like a complete one.
    for (; !error && walk != end; walk.increment(error))
      if (walk->is_regular_file(error) && IsPictureName(walk->path()))
        found.push_back(walk->path());
    if (error) {
      problems->push_back(std::string(input) + ": " + error.message());
      continue;
    }
    // The order of a folder walk is not specified; sorting gives the same order of jobs on each
    // run.
    std::ranges::sort(found);
    for (const fs::path& path : found) {
      // Computed from the text of the two paths alone: for the root art, art/wall/stone.png gives
      // wall/stone.png, which is put under the output folder.
      fs::path out = fs::path(output) / path.lexically_relative(root);
      jobs.push_back({path.generic_string(), out.replace_extension(suffix).generic_string()});
    }
  }
  return jobs;
}

// Two pictures baking to one output (a.tga and a.bmp) are both failures.
void RefuseSharedOutputs(std::vector<Job>* jobs, std::vector<std::string>* problems) {
  // Indices are sorted rather than the jobs themselves, which brings equal outputs side by side
  // while the jobs left over keep the command line's order. This must run before any worker
  // starts, because two jobs with one output would also write to the same temporary file.
  std::vector<size_t> order(jobs->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](size_t i) { return (*jobs)[i].output; });
  std::vector<bool> shared(jobs->size());
  for (size_t i = 1; i < order.size(); ++i) {
    const Job& first = (*jobs)[order[i - 1]];
    const Job& second = (*jobs)[order[i]];
    if (first.output != second.output) continue;
    problems->push_back(first.source + ": would bake to " + first.output + ", as " + second.source +
                        " would");
    problems->push_back(second.source + ": would bake to " + first.output + ", as " + first.source +
                        " would");
    shared[order[i - 1]] = shared[order[i]] = true;
  }
  // Jobs taken out here are reported through `problems` alone and are not part of the total given
  // to Progress.
  std::vector<Job> kept;
  for (size_t i = 0; i < jobs->size(); ++i)
    if (!shared[i]) kept.push_back(std::move((*jobs)[i]));
  *jobs = std::move(kept);
}

// What the workers report, printed by the main thread: a progress bar
// redrawn on a terminal, else a line a picture baked.
class Progress {
 public:
  Progress(size_t total, bool terminal)
      : total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

  // Called by the workers. The count goes up before anything is printed, so that the first line
  // reads [1/n]. A message takes the place of the line for a baked picture, and an up-to-date
  // picture prints none, though it moves the bar on.
  void Report(const Job& job, const BakeResult& result) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (result.outcome == Outcome::kBaked) ++baked_;
    if (result.outcome == Outcome::kUpToDate) ++upToDate_;
    if (result.outcome == Outcome::kFailed) ++failed_;
    if (!result.message.empty())
      Line("quorvane-bake: " + result.message + "\n");
    else if (result.outcome == Outcome::kBaked && !terminal_)
      Line("[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " + job.source + " -> " +
           job.output + "\n");
    if (terminal_) Draw();
  }

  // For what failed before it became a job. It raises the failures but not done_, which must reach
  // total_ exactly for Watch to end.
  void Problem(const std::string& problem) {
    std::lock_guard lock(mutex_);
    ++failed_;
    Line("quorvane-bake: " + problem + "\n");
  }

  // Redraws the bar, for the time left, until every picture is reported.
  void Watch() {
    // Without a terminal there is no bar to redraw, and the wait for the workers is left to the
    // joins in Run.
    if (!terminal_) return;
    std::unique_lock lock(mutex_);
    while (done_ < total_) {
      Draw();
      // Released for the sleep, or the workers could not report and done_ would hardly move.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      lock.lock();
    }
  }

  // The closing line; whether every picture was baked or up to date.
  bool Finish() {
    // Meant for after the workers are joined, when the counts are final. Failures from Problem
    // count too, so a folder that could not be listed makes the run fail even if every picture was
    // baked.
    std::lock_guard lock(mutex_);
    if (terminal_) fputs("\r\033[K", stderr);
    fprintf(stderr, "quorvane-bake: %zu baked, %zu up to date, %zu failed in %.2f s\n", baked_,
            upToDate_, failed_, Seconds());
    return failed_ == 0;
  }

 private:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // A line above the bar, which is drawn again below it.
  void Line(const std::string& text) {
    if (terminal_) fputs("\r\033[K", stderr);
    fputs(text.c_str(), stderr);
  }

  void Draw() {
    constexpr size_t kWidth = 30;
    // Whole-number division rounds down, so the bar is full only when all is done: 2 of 8 fills 7
    // of the 30 places. The test avoids a division by zero.
    size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    double seconds = Seconds();
    double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    // Assumes that the rest goes at the average rate so far: 10 pictures in 5 s make 2 a second,
    // so 30 more show 15 s. Before the first picture is done the rate is 0 and no time is shown.
    std::string left =
        rate > 0
            ? std::to_string(static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5)) +
                  " s left"
            : "";
    fprintf(stderr, "\r\033[K[%s%s] %zu/%zu  %.1f/s  %s", std::string(filled, '#').c_str(),
            std::string(kWidth - filled, '-').c_str(), done_, total_, rate, left.c_str());
    fflush(stderr);
  }

  // Guards the counts below and keeps whole lines together on standard error. The total, the
  // terminal flag and the start time do not change after construction.
  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  size_t baked_ = 0;
  size_t upToDate_ = 0;
  size_t failed_ = 0;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
};

int Run(int argc, char** argv) {
  tools::UseBinaryStandardStreams();
  Arguments arguments;
  std::string problem;
  switch (ParseArguments(argc, argv, &arguments, &problem)) {
    case Command::kRun:
      break;
    case Command::kHelp:
      fputs(Usage().c_str(), stdout);
      // The flush alone is not enough: a write that failed earlier is remembered only in the
      // stream's error flag.
      return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    case Command::kVersion:
      printf("quorvane-bake (Quorvane) %s\n", QUORVANE_VERSION);
      return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    case Command::kBadUsage:
      fprintf(stderr, "quorvane-bake: %s\nTry 'quorvane-bake --help' for more information.\n",
              problem.c_str());
      return 2;
  }

  std::vector<std::string> problems;
  std::vector<Job> jobs = ListJobs(arguments, &problems);
  RefuseSharedOutputs(&jobs, &problems);
  // Asks about standard error, where the bar is drawn; standard output may hold the baked file.
  Progress progress(jobs.size(), isatty(2));
  for (const std::string& listed : problems) progress.Problem(listed);

  // One picture a worker; a picture taken while fewer are unfinished than
  // there are cores compresses on its share of them, so that the last few
  // pictures do not leave the other cores idle. The bytes are the same on
  // any count of threads.
  size_t cores = static_cast<size_t>(arguments.jobs > 0 ? arguments.jobs : UsableCores());
  // No more workers than pictures: 3 pictures on 8 cores get 3 workers. With no jobs one worker
  // still starts and finds nothing to take. The clamp needs `cores` to be at least 1.
  size_t workers = std::clamp<size_t>(jobs.size(), 1, cores);
  std::string optionsLine = OptionsLine(arguments.bake);
  std::atomic<size_t> next = 0, finished = 0;
  std::vector<std::thread> pool;
  for (size_t worker = 0; worker < workers; ++worker) {
    pool.emplace_back([&] {
      // The atomic increment gives each index to one worker alone. `finished` goes up in the
      // loop's step, after Report, so a picture still being baked counts as unfinished.
      for (size_t i; (i = next++) < jobs.size(); ++finished) {
        size_t unfinished = std::max<size_t>(1, jobs.size() - finished);
        // With 8 cores and 20 pictures, 18 of them finished, a newly taken one gets 8 / 2 = 4
        // threads. While more pictures than cores are left the division gives 0, which is raised
        // to 1.
        int threads = static_cast<int>(std::max<size_t>(1, cores / unfinished));
        progress.Report(jobs[i],
                        Bake(jobs[i], arguments.bake, optionsLine, arguments.alwaysBake, threads));
      }
    });
  }
  progress.Watch();
  // The workers hold references to this function's locals, so all must have ended before it
  // returns, and before Finish reads the final counts.
  for (std::thread& thread : pool) thread.join();
  return progress.Finish() ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
