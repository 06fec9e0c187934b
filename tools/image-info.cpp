// image-info: reads image files through the readers' options API, and DDS,
// KTX and KTX2 files through the container library, the reader chosen by
// the name where it is one of ours and by the content elsewhere, and
// prints their size; with --facts also what the file says of itself,
// with --info from the header alone, and with --pam it writes the decoded
// pixels; --as names the reader of the files after it. A file of - is
// standard input, read as the stream it is.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>
#include <quorvane/TextureContainer.h>

#include "CommandLine.h"

namespace quorvane {
namespace {

// The values of --as are the formats' suffixes, and auto for the content.
const char kAuto[] = "auto";

// ASCII letters only: the program runs in the C locale.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::span<const char* const> FormatSuffixes() {
  size_t count = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  return {suffixes, count};
}

std::string AsValues(const char* separator) {
  std::string joined;
  for (const char* suffix : FormatSuffixes()) joined += suffix + std::string(separator);
  return joined + kAuto;
}

std::string Usage() {
  return "usage: image-info [--facts] [--info] [--srgb] [--as FORMAT] FILE [--pam OUT] [[--as "
         "FORMAT] FILE "
         "[--pam OUT]]...\n"
         "       image-info -h|--help|--version\n"
         "The reader is the one the FILE's suffix names, else the one its content shows;\n"
         "--as " +
         AsValues("|") +
         " names the reader of every FILE after it (auto: the content).\n"
         "--facts adds what each file says of itself; --info reads the headers alone.\n"
         "--srgb converts pictures that carry an ICC profile to sRGB.\n"
         "--pam OUT writes the FILE before it to OUT as a PAM image; an OUT of - is standard\n"
         "output, and what image-info prints goes to standard error then. -- ends the options.\n"
         "A FILE of - is standard input; messages call it -, or NAME with --name NAME, whose\n"
         "suffix then chooses its reader as a FILE's would.\n";
}

// How a file's reader is chosen: by --as, or by its name, else its content.
struct ReaderRequest {
  ReaderChoice reader = ReaderChoice::kByNameOrContent;
  const char* format = nullptr;
};

// A file to load, its reader and, when pamPath is set, the PAM file to
// write it to.
struct Request {
  const char* path;
  ReaderRequest reader;
  const char* pamPath = nullptr;
};

// Standard input: the name it goes by in messages and in the choice of its
// reader, whether --name gave it, and whether a FILE of - reads it.
struct Input {
  const char* name = "-";
  bool named = false;
  bool taken = false;
};

// What the command line asks for; `reader` is what the last --as asked,
// `readerAwaitsFile` whether no FILE came after it yet.
struct Arguments {
  std::vector<Request> requests;
  Input input;
  ReaderRequest reader;
  bool readerAwaitsFile = false;
  bool pamToStandardOutput = false;
  bool facts = false;
  bool headerOnly = false;
  bool srgb = false;
};

using tools::Command;

enum Option : int { kAs, kFacts, kHelp, kInfo, kName, kPam, kSrgb, kVersion };

// -h is the only short option.
constexpr tools::CommandLineOption kOptions[] = {
    {"as", Option::kAs, true},           {"facts", Option::kFacts, false},
    {"help", Option::kHelp, false, 'h'}, {"info", Option::kInfo, false},
    {"name", Option::kName, true},       {"pam", Option::kPam, true},
    {"srgb", Option::kSrgb, false},      {"version", Option::kVersion, false}};

// Takes the option's value into `arguments` (kRun), or says the option
// ends the reading: kHelp, kVersion, or kBadUsage with the reason in
// `problem` when it does not fit what came before.
Command TakeOption(Option option, const char* value, Arguments* arguments, std::string* problem) {
  Input& input = arguments->input;
  switch (option) {
    case Option::kPam:
      if (arguments->requests.empty()) {
        *problem = "option '--pam' has no FILE before it";
        return Command::kBadUsage;
      }
      if (arguments->requests.back().pamPath) {
        *problem =
            "option '--pam' given twice for '" + std::string(arguments->requests.back().path) + "'";
        return Command::kBadUsage;
      }
      if (std::string_view(value) == "-") {
        if (arguments->pamToStandardOutput) {
          *problem = "only one '--pam' may be '-'";
          return Command::kBadUsage;
        }
        arguments->pamToStandardOutput = true;
      }
      arguments->requests.back().pamPath = value;
      return Command::kRun;
    case Option::kAs: {
      if (arguments->readerAwaitsFile) {
        *problem = "option '--as' has no FILE after it";
        return Command::kBadUsage;
      }
      arguments->readerAwaitsFile = true;
      std::string lower = Lowercase(value);
      if (lower == kAuto) {
        arguments->reader = {ReaderChoice::kByContent};
        return Command::kRun;
      }
      std::span<const char* const> suffixes = FormatSuffixes();
      if (std::ranges::find(suffixes, lower) == suffixes.end()) {
        *problem = "invalid argument '" + std::string(value) +
                   "' for '--as'; valid arguments are " + AsValues(", ");
        return Command::kBadUsage;
      }
      arguments->reader = {ReaderChoice::kNamed, value};
      return Command::kRun;
    }
    case Option::kName:
      if (input.named) {
        *problem = "option '--name' given twice";
        return Command::kBadUsage;
      }
      input.named = true;
      input.name = value;
      return Command::kRun;
    case Option::kFacts:
      arguments->facts = true;
      return Command::kRun;
    case Option::kInfo:
      arguments->headerOnly = true;
      return Command::kRun;
    case Option::kSrgb:
      arguments->srgb = true;
      return Command::kRun;
    case Option::kHelp:
      return Command::kHelp;
    case Option::kVersion:
      return Command::kVersion;
  }
  return Command::kRun;
}

// A FILE, read with the reader the last --as asked for.
Command TakeFile(const char* path, Arguments* arguments, std::string* problem) {
  if (std::string_view(path) == "-") {
    // Standard input can be read only once.
    if (arguments->input.taken) {
      *problem = "only one FILE may be '-'";
      return Command::kBadUsage;
    }
    arguments->input.taken = true;
  }
  arguments->requests.push_back({path, arguments->reader});
  arguments->readerAwaitsFile = false;
  return Command::kRun;
}

// The whole command line is read before any file is loaded, so that bad
// usage prints nothing but its reason, which goes to `problem`. Options
// count in order: the first --help, --version or fault ends the reading.
Command ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem) {
  tools::CommandLineTakers takers = {
      .operand = [&](const char* path) { return TakeFile(path, arguments, problem); },
      .option =
          [&](const tools::CommandLineOption& option, const char* value) {
            return TakeOption(static_cast<Option>(option.option), value, arguments, problem);
          }};
  Command read = tools::ReadCommandLine(argc, argv, kOptions, takers, problem);
  if (read != Command::kRun) return read;
  if (arguments->requests.empty()) {
    *problem = "missing file operand";
    return Command::kBadUsage;
  }
  if (arguments->readerAwaitsFile) {
    *problem = "option '--as' has no FILE after it";
    return Command::kBadUsage;
  }
  if (arguments->input.named && !arguments->input.taken) {
    *problem = "option '--name' given without a FILE of '-'";
    return Command::kBadUsage;
  }
  // --info decodes no pixels to write.
  bool pam = std::ranges::any_of(arguments->requests,
                                 [](const Request& request) { return request.pamPath; });
  if (arguments->headerOnly && pam) {
    *problem = "options '--info' and '--pam' cannot be given together";
    return Command::kBadUsage;
  }
  return Command::kRun;
}

// Standard output and standard error. Standard output keeps the reason of
// its first failed write: errno changes after it, and the C library may drop
// what it could not write, so the last flush alone need not fail.
class Console {
 public:
  __attribute__((format(printf, 2, 3))) void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Keep(vprintf(format, arguments) >= 0);
    va_end(arguments);
  }

  // Flushing standard output first keeps the result lines and the messages
  // in order when both streams end up in one place.
  __attribute__((format(printf, 2, 3))) void Complain(const char* format, ...) {
    Keep(fflush(stdout) == 0);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
  }

  // Flushes standard output; false, after saying why, when any write to it
  // failed.
  bool Finish() {
    Keep(fflush(stdout) == 0);
    if (!error_) return true;
    fprintf(stderr, "image-info: write error: %s\n", strerror(error_));
    return false;
  }

 private:
  // Windows' C library writes out each printf at once and reports a failed
  // write only in the error flag, with errno just set.
  void Keep(bool written) {
    if ((!written || ferror(stdout)) && !error_) error_ = errno ? errno : EIO;
  }

  int error_ = 0;
};

// Reads the request's file, or standard input as the stream it is (a pipe
// is read as far as the picture goes, or whole where the reader must look
// at its end), by the reader asked, with the rows top first, as PAM holds
// them.
ImageResult Read(const Request& request, const Input& input, bool headerOnly, bool srgb) {
  ImageOptions options;
  options.convertToSrgb = srgb;
  options.reader = request.reader.reader;
  options.format = request.reader.format;
  options.rows = RowOrder::kTopFirst;
  ImageSource source = std::string_view(request.path) == "-" ? ImageSource::File(stdin, input.name)
                                                             : ImageSource::Path(request.path);
  return headerOnly ? ReadImageHeader(source, options) : ReadImage(source, options);
}

// Whether writing `path` would overwrite the regular file `input` names
// (standard input for "-"). Windows' stat gives every file inode 0, so there
// the full paths are compared, as its file systems compare names, without
// regard to case; standard input has no path to compare there.
bool WouldOverwrite(const char* path, const char* input) {
  bool standardInput = std::string_view(input) == "-";
#ifdef _WIN32
  char written[_MAX_PATH];
  char read[_MAX_PATH];
  return !standardInput && _fullpath(written, path, sizeof written) &&
         _fullpath(read, input, sizeof read) && _stricmp(written, read) == 0;
#else
  struct stat written;
  struct stat read;
  return stat(path, &written) == 0 && (standardInput ? fstat(0, &read) : stat(input, &read)) == 0 &&
         S_ISREG(read.st_mode) && written.st_dev == read.st_dev && written.st_ino == read.st_ino;
#endif
}

// PAM has no tuple type for other pixel sizes (PCX files of five planes,
// say); such files are written without one.
const char* TupleType(int components) {
  switch (components) {
    case 1:
      return "GRAYSCALE";
    case 2:
      return "GRAYSCALE_ALPHA";
    case 3:
      return "RGB";
    case 4:
      return "RGB_ALPHA";
    default:
      return nullptr;
  }
}

// Writes the picture, read top row first, to `out` and closes it. Returns
// 0, or the errno of the first write that failed.
int WritePam(FILE* out, const ImageResult& picture) {
  int error = 0;
  auto keep = [&error](bool written) {
    if (!written && !error) error = errno;
  };
  keep(fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\n", picture.width,
               picture.height, picture.components) >= 0);
  if (const char* type = TupleType(picture.components))
    keep(fprintf(out, "TUPLTYPE %s\n", type) >= 0);
  keep(fputs("ENDHDR\n", out) >= 0);
  if (!error) keep(fwrite(picture.pixels, 1, picture.bytes, out) == picture.bytes);
  keep(fclose(out) == 0);
  return error;
}

// Writes the picture to request.pamPath, "-" being `pamStandardOutput`,
// unless that would overwrite one of the run's inputs; says why on standard
// error when it writes nothing or not all.
bool SavePam(const Request& request, const ImageResult& picture, const Arguments& arguments,
             FILE* pamStandardOutput, Console* console) {
  if (std::string_view(request.pamPath) == "-") {
    int error = WritePam(pamStandardOutput, picture);
    if (error) console->Complain("image-info: write error: %s\n", strerror(error));
    return !error;
  }
  for (const Request& input : arguments.requests) {
    if (WouldOverwrite(request.pamPath, input.path)) {
      std::string inputName = std::string_view(input.path) == "-"
                                  ? std::string("standard input")
                                  : "the input " + std::string(input.path);
      console->Complain("image-info: %s: would overwrite %s; not written\n", request.pamPath,
                        inputName.c_str());
      return false;
    }
  }
  FILE* out = fopen(request.pamPath, "wb");
  int error = out ? WritePam(out, picture) : errno;
  if (error) console->Complain("image-info: %s: %s\n", request.pamPath, strerror(error));
  return !error;
}

const char* OriginName(ImageOrigin origin) {
  switch (origin) {
    case ImageOrigin::kBottomLeft:
      return "bottom-left";
    case ImageOrigin::kBottomRight:
      return "bottom-right";
    case ImageOrigin::kTopLeft:
      return "top-left";
    case ImageOrigin::kTopRight:
      return "top-right";
  }
  return "";
}

const char* AlphaName(AlphaVerdict alpha) {
  switch (alpha) {
    case AlphaVerdict::kNone:
      return "none";
    case AlphaVerdict::kStraight:
      return "straight";
    case AlphaVerdict::kPremultiplied:
      return "premultiplied";
    case AlphaVerdict::kZeroAsOpaque:
      return "zero-as-opaque";
  }
  return "";
}

// Whether LoadTexture takes the file: its reader takes the content, and
// LoadTexture chooses that reader only by the name's suffix. A format's
// name in lower case is a name ending in its own suffix.
std::string LoadTextureTakes(const char* name, const ImageFacts& facts) {
  if (!facts.classicReadersTake) return "no";
  std::string suffix = Lowercase(facts.format);
  if (ChooseImageReader(name) == ChooseImageReader(suffix.c_str())) return "yes";
  return "if named ." + suffix;
}

// One result line a fact, `FILE: KEY: VALUE`, the keys in one word so that
// scripts can split and grep them.
void PrintFacts(const char* name, const ImageFacts& facts, Console* console) {
  console->Print("%s: format: %s\n", name, facts.format);
  console->Print("%s: variant: %s\n", name, facts.variant);
  console->Print("%s: bits-per-pixel: %d\n", name, facts.storedBitsPerPixel);
  console->Print("%s: palette-entries: %d\n", name, facts.paletteEntries);
  console->Print("%s: origin: %s\n", name, OriginName(facts.origin));
  console->Print("%s: alpha: %s\n", name, AlphaName(facts.alpha));
  console->Print("%s: load-texture: %s\n", name, LoadTextureTakes(name, facts).c_str());
  // What colour and orientation a file asks for, printed only where it does.
  if (facts.gamma > 0) console->Print("%s: gamma: %.5f\n", name, facts.gamma);
  if (facts.srgbIntent >= 0) console->Print("%s: srgb-intent: %d\n", name, facts.srgbIntent);
  if (facts.iccProfileBytes)
    console->Print("%s: icc-profile: %u bytes, \"%s\"%s\n", name, facts.iccProfileBytes,
                   facts.iccDescription, facts.convertedToSrgb ? ", converted to sRGB" : "");
  if (facts.exifOrientation)
    console->Print("%s: exif-orientation: %d\n", name, facts.exifOrientation);
}

// DDS, KTX and KTX2 files, read through the container library
// (TextureContainer.h): their shape on the size line, their header's facts,
// and level 0's first image decoded for --pam.

bool HasContainerSuffix(std::string_view name) {
  std::string lower = Lowercase(name);
  for (std::string_view suffix : {".dds", ".ktx", ".ktx2"})
    if (lower.ends_with(suffix)) return true;
  return false;
}

// Whether the FILE is read as a container: by its name, as the readers'
// suffixes choose, else by its first bytes where no reader's suffix or
// --as named a reader. Only a regular file's content is looked at: the first
// bytes of a pipe, standard input say, would be lost to its reader.
bool ReadsAsContainer(const Request& request, const char* name, bool standardInput) {
  ReaderChoice reader = request.reader.reader;
  if (reader == ReaderChoice::kNamed) return false;
  if (reader != ReaderChoice::kByContent) {
    if (HasContainerSuffix(name)) return true;
    std::string lower = Lowercase(name);
    if (std::ranges::any_of(FormatSuffixes(),
                            [&](const char* suffix) { return lower.ends_with(suffix); }))
      return false;
  }
  struct stat status;
  if (standardInput || stat(request.path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  FILE* file = fopen(request.path, "rb");
  if (!file) return false;
  unsigned char magic[12];
  size_t got = fread(magic, 1, sizeof magic, file);
  fclose(file);
  return ContainerOfContent(magic, got) != nullptr;
}

void PrintContainerFacts(const char* name, const ContainerFacts& facts, Console* console) {
  console->Print("%s: container: %s\n", name, facts.container);
  console->Print("%s: variant: %s\n", name, facts.variant);
  console->Print("%s: format: %s\n", name, TextureFormatName(facts.format));
  console->Print("%s: srgb: %s\n", name, facts.srgb ? "yes" : "no");
  console->Print("%s: bc1-alpha: %s\n", name, facts.bc1Alpha ? "yes" : "no");
  console->Print("%s: array: %s\n", name, facts.array ? "yes" : "no");
  console->Print("%s: supercompression: %s\n", name,
                 facts.supercompression == Supercompression::kZstandard ? "zstandard" : "none");
  console->Print("%s: rows: %s\n", name,
                 facts.rows == TextureRows::kTopFirst ? "top-first" : "bottom-first");
  console->Print("%s: orientation: %s\n", name, facts.orientation[0] ? facts.orientation : "none");
  std::string_view container = facts.container;
  if (container == "DDS") {
    char fourCC[5] = {};
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>(facts.fourCC >> (8 * i));
      fourCC[i] = isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    console->Print("%s: fourcc: %s\n", name, facts.fourCC ? fourCC : "none");
    console->Print("%s: dxgi-format: %u\n", name, facts.dxgiFormat);
  } else if (container == "KTX2") {
    console->Print("%s: vk-format: %u\n", name, facts.vkFormat);
  } else {
    console->Print("%s: gl-internal-format: 0x%04X\n", name, facts.glInternalFormat);
  }
}

// Reads the container as the request asks and prints its lines; false
// where it did not load or its PAM was not written.
bool ShowContainer(const Request& request, const char* name, const Arguments& arguments,
                   FILE* pamStandardOutput, Console* console) {
  ContainerOptions options;
  options.output = arguments.headerOnly ? ContainerOutput::kFacts
                   : request.pamPath    ? ContainerOutput::kPixels
                                        : ContainerOutput::kBlocks;
  options.pixelRows = TextureRows::kTopFirst;
  ContainerSource source = std::string_view(request.path) == "-"
                               ? ContainerSource::File(stdin, name)
                               : ContainerSource::Path(request.path);
  ContainerResult read = ReadContainer(source, options);
  if (!read.Loaded()) {
    console->Complain("image-info: %s\n", read.message);
    console->Print("%s: not loaded\n", name);
    return false;
  }
  const ContainerFacts& facts = read.facts;
  console->Print("%s: %ux%u, %s%s, %d level%s, %d layer%s, %d face%s\n", name, facts.width,
                 facts.height, TextureFormatName(facts.format), facts.srgb ? " sRGB" : "",
                 facts.levels, facts.levels == 1 ? "" : "s", facts.layers,
                 facts.layers == 1 ? "" : "s", facts.faces, facts.faces == 1 ? "" : "s");
  if (arguments.facts) PrintContainerFacts(name, facts, console);
  bool saved = true;
  if (request.pamPath) {
    ImageResult first;
    first.width = static_cast<int>(facts.width);
    first.height = static_cast<int>(facts.height);
    first.components = read.components;
    first.pixels = read.data;
    first.bytes = static_cast<size_t>(read.levels[0].imageBytes);
    saved = SavePam(request, first, arguments, pamStandardOutput, console);
  }
  free(read.data);
  return saved;
}

int Run(int argc, char** argv) {
  tools::UseBinaryStandardStreams();
  Arguments arguments;
  std::string problem;
  Console console;
  switch (ParseArguments(argc, argv, &arguments, &problem)) {
    case Command::kRun:
      break;
    case Command::kHelp:
      console.Print("%s", Usage().c_str());
      return console.Finish() ? 0 : 1;
    case Command::kVersion:
      console.Print("image-info (Quorvane) %s\n", QUORVANE_VERSION);
      return console.Finish() ? 0 : 1;
    case Command::kBadUsage:
      fprintf(stderr, "image-info: %s\nTry 'image-info --help' for more information.\n",
              problem.c_str());
      return 2;
  }

  // With --pam -, standard output holds the PAM alone: the PAM gets a stream
  // of its own, and the result lines go to standard error.
  FILE* pamStandardOutput = nullptr;
  if (arguments.pamToStandardOutput) {
    int pamDescriptor = dup(1);
    pamStandardOutput = pamDescriptor < 0 ? nullptr : fdopen(pamDescriptor, "wb");
    if (!pamStandardOutput || dup2(2, 1) < 0) {
      console.Complain("image-info: write error: %s\n", strerror(errno));
      return 1;
    }
  }

  bool succeeded = true;
  for (const Request& request : arguments.requests) {
    bool standardInput = std::string_view(request.path) == "-";
    const char* name = standardInput ? arguments.input.name : request.path;
    if (ReadsAsContainer(request, name, standardInput)) {
      if (!ShowContainer(request, name, arguments, pamStandardOutput, &console)) succeeded = false;
      continue;
    }
    ImageResult picture = Read(request, arguments.input, arguments.headerOnly, arguments.srgb);
    // A file cut short loads, with a warning.
    if (picture.status != ImageStatus::kLoaded)
      console.Complain("image-info: %s\n", picture.message);
    if (!picture.Loaded()) {
      console.Print("%s: not loaded\n", name);
      succeeded = false;
      continue;
    }
    console.Print("%s: %dx%d, %d component%s\n", name, picture.width, picture.height,
                  picture.components, picture.components == 1 ? "" : "s");
    if (arguments.facts) PrintFacts(name, picture.facts, &console);
    if (request.pamPath && !SavePam(request, picture, arguments, pamStandardOutput, &console))
      succeeded = false;
    free(picture.pixels);
  }
  if (!console.Finish()) succeeded = false;
  return succeeded ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
