// image-info: loads image files through the reader LoadTexture would choose
// and prints their size; with --pam it also writes the decoded pixels. A
// file of - is standard input, read whole and decoded from memory.
#include <algorithm>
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
#endif

#include <quorvane/ImageReader.h>

namespace quorvane {
namespace {

// The values of --as are the formats' suffixes.
std::span<const char* const> FormatSuffixes() {
  size_t count = 0;
  const char* const* suffixes = ImageFormatSuffixes(&count);
  return {suffixes, count};
}

std::string Usage() {
  std::string suffixes;
  for (const char* suffix : FormatSuffixes()) {
    if (!suffixes.empty()) suffixes += '|';
    suffixes += suffix;
  }
  return "usage: image-info FILE [--pam OUT] [FILE [--pam OUT]]...\n"
         "       image-info --help\n"
         "--pam OUT writes the FILE before it to OUT as a PAM image; -- ends the options.\n"
         "A FILE of - is standard input, read by the reader --as " +
         suffixes +
         " names (messages\n"
         "call it -) or by the one --name NAME chooses (messages call it NAME).\n";
}

// A file to load and, when pamPath is set, the PAM file to write it to.
struct Request {
  const char* path;
  const char* pamPath = nullptr;
};

// How standard input is read: the name it goes by in messages and the name
// its reader is chosen by.
struct Input {
  const char* name = "-";
  const char* readerName = nullptr;
  bool taken = false;
};

enum class Command { kRun, kHelp, kBadUsage };

// The whole command line is read before any file is loaded, so that bad
// usage prints nothing but the usage.
Command ParseArguments(int argc, char** argv, std::vector<Request>* requests, Input* input) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "-") {
      // Standard input can be read only once.
      if (input->taken) return Command::kBadUsage;
      input->taken = true;
      requests->push_back({argv[i]});
    } else if (!options || !argument.starts_with('-')) {
      requests->push_back({argv[i]});
    } else if (argument == "--") {
      options = false;
    } else if (argument == "--help") {
      return Command::kHelp;
    } else if (argument == "--pam" && i + 1 < argc && !requests->empty() &&
               !requests->back().pamPath) {
      requests->back().pamPath = argv[++i];
    } else if (argument == "--as" && i + 1 < argc && !input->readerName) {
      std::span<const char* const> suffixes = FormatSuffixes();
      if (std::ranges::find(suffixes, std::string_view(argv[++i])) == suffixes.end())
        return Command::kBadUsage;
      input->readerName = argv[i];
    } else if (argument == "--name" && i + 1 < argc && !input->readerName) {
      input->readerName = input->name = argv[++i];
    } else {
      return Command::kBadUsage;
    }
  }
  if (input->readerName && !input->taken) return Command::kBadUsage;
  return requests->empty() ? Command::kBadUsage : Command::kRun;
}

struct Picture {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
};

// The readers' messages go to standard output: flushing it first keeps the
// two in order when both streams end up in one place.
__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...) {
  fflush(stdout);
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
}

// A failed write (a full disk, say) sets the error flag; the C library may
// drop what it could not write, so the last flush alone need not fail.
bool FlushStandardOutput() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  fputs("image-info: cannot write standard output\n", stderr);
  return false;
}

// Reads standard input whole and decodes it from memory.
bool LoadStandardInput(const Input& input, Picture* picture) {
  std::vector<unsigned char> bytes;
  size_t held = 0;
  do {
    bytes.resize(held + (1 << 16) + held / 2);
    held += fread(bytes.data() + held, 1, bytes.size() - held, stdin);
  } while (held == bytes.size());
  if (ferror(stdin)) {
    Complain("image-info: %s: cannot read standard input\n", input.name);
    return false;
  }
  quorvane::MemoryImageReader read =
      input.readerName ? quorvane::ChooseMemoryImageReader(input.readerName) : nullptr;
  if (!read) {
    Complain("Unsupported image format\n");
    return false;
  }
  return read(bytes.data(), held, input.name, &picture->pixels, &picture->width, &picture->height,
              &picture->components);
}

bool Load(const char* path, Picture* picture) {
  // The readers fail silently on a file they cannot open; opening it here
  // first tells the user why.
  FILE* file = fopen(path, "rb");
  if (!file) {
    Complain("image-info: %s: %s\n", path, strerror(errno));
    return false;
  }
  fclose(file);
  quorvane::ImageReader read = quorvane::ChooseImageReader(path);
  if (!read) {
    Complain("Unsupported image format\n");
    return false;
  }
  return read(path, &picture->pixels, &picture->width, &picture->height, &picture->components);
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

// The buffer holds the bottom row first; PAM wants the top row first.
bool WritePam(const char* path, const Picture& picture) {
  FILE* out = fopen(path, "wb");
  if (!out) return false;
  fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\n", picture.width, picture.height,
          picture.components);
  if (const char* type = TupleType(picture.components)) fprintf(out, "TUPLTYPE %s\n", type);
  fputs("ENDHDR\n", out);
  size_t rowBytes = static_cast<size_t>(picture.width) * picture.components;
  bool written = true;
  for (int row = picture.height - 1; row >= 0 && written; --row)
    written = fwrite(picture.pixels + row * rowBytes, 1, rowBytes, out) == rowBytes;
  written = written && !ferror(out);
  return fclose(out) == 0 && written;
}

int Run(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in LF alone, as elsewhere, not in CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<Request> requests;
  Input input;
  switch (ParseArguments(argc, argv, &requests, &input)) {
    case Command::kRun:
      break;
    case Command::kHelp:
      fputs(Usage().c_str(), stdout);
      return FlushStandardOutput() ? 0 : 1;
    case Command::kBadUsage:
      fputs(Usage().c_str(), stderr);
      return 2;
  }

  bool succeeded = true;
  for (const Request& request : requests) {
    Picture picture;
    bool standardInput = std::string_view(request.path) == "-";
    const char* name = standardInput ? input.name : request.path;
    if (!(standardInput ? LoadStandardInput(input, &picture) : Load(request.path, &picture))) {
      printf("%s: not loaded\n", name);
      succeeded = false;
      continue;
    }
    printf("%s: %dx%d, %d component%s\n", name, picture.width, picture.height, picture.components,
           picture.components == 1 ? "" : "s");
    if (request.pamPath && !WritePam(request.pamPath, picture)) {
      Complain("image-info: cannot write %s\n", request.pamPath);
      succeeded = false;
    }
    free(picture.pixels);
  }
  if (!FlushStandardOutput()) succeeded = false;
  return succeeded ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
