/*
 * Keeps prepared textures on disk as KTX2 files, named by a hash of the picture's bytes and of the
 * options that shape the result. PrepareThroughCache computes the key, tries the entry of that
 * name, and on a miss or a damaged entry prepares the picture afresh and writes the entry anew.
 * Reading checks the stored key, format, level count and a checksum before it hands out any
 * levels; writing first evicts old entries, then renames a finished temporary file into place. A
 * cache failure is reported in the result's cache fields and does not fail the texture. Without
 * xxHash the same two functions exist, but each call prepares the picture.
 */
#include "BakedCache.h"

#include <quorvane/TextureContainer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#ifdef QUORVANE_HAVE_XXHASH
#include <xxhash.h>
#endif
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace quorvane::detail {

namespace fs = std::filesystem;

#ifdef QUORVANE_HAVE_XXHASH

namespace {

// The name under which WriteEntry stores an entry's value inside the container and ReadEntry looks
// it up. If it changes, entries already on disk are refused and rebuilt.
const char kBakedEntryKey[] = "QuorvaneBakedTexture";

std::string Hex64(uint64_t value) {
  // Sixteen digits and the terminator. The zero padding matters: ReadEntry expects fixed widths,
  // so 255 must become 00000000000000ff.
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the key holds besides the picture's bytes, each value as 8 bytes
// little-endian, so that a key is the same on any host: the encoder's
// version, every option that changes the levels, and the name's suffix,
// by which a reader may be chosen.
std::string KeyedOptions(const char* name, const TextureOptions& options, unsigned version) {
  std::string bytes = "Quorvane baked texture\n";
  auto put = [&bytes](int64_t value) {
    // The shift works on the unsigned value, so 1 gives the byte 01 and seven zero bytes, and -1
    // gives eight bytes of ff.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(uint64_t(value) >> (8 * i)));
  };
  auto putText = [&](const std::string& text) {
    // The length goes first so that neighbouring texts cannot run together: "ab" then "c" and "a"
    // then "bc" give different bytes.
    put(static_cast<int64_t>(text.size()));
    bytes += text;
  };
  const MipmapOptions& mipmaps = options.mipmapOptions;
  const ImageOptions& reading = options.reading;
  uint32_t reference = 0;
  static_assert(sizeof reference == sizeof mipmaps.alphaTestReference);
  // Copied bit for bit rather than converted to an integer, so that values with different bits
  // give different keys.
  memcpy(&reference, &mipmaps.alphaTestReference, sizeof reference);
  // The order is part of the key: moving, adding or dropping a value changes the keys, and entries
  // already written are then no longer found.
  for (int64_t value : {int64_t(version),
                        int64_t(options.compression),
                        int64_t(options.encoderFormat),
                        int64_t(options.encoderLevel),
                        int64_t(options.mipmaps),
                        int64_t(mipmaps.filter),
                        int64_t(mipmaps.edge),
                        int64_t(mipmaps.srgb),
                        int64_t(mipmaps.alphaWeighted),
                        int64_t(mipmaps.premultipliedOutput),
                        int64_t(reference),
                        int64_t(mipmaps.normalMap),
                        int64_t(options.srgb),
                        int64_t(options.grey),
                        int64_t(reading.reader),
                        int64_t(reading.variants),
                        int64_t(reading.components),
                        int64_t(reading.rows),
                        int64_t(reading.alpha),
                        int64_t(reading.maxBytes),
                        int64_t(reading.maxWidth),
                        int64_t(reading.maxHeight),
                        int64_t(reading.applyOrientation),
                        int64_t(reading.convertToSrgb)})
    put(value);
  // The format counts where the reader is chosen by name; otherwise an empty text holds its place,
  // so a leftover format does not split the cache.
  putText(reading.reader == ReaderChoice::kNamed && reading.format ? Lower(reading.format) : "");
  // The folder and the stem stay out of the key, so "a/Wall.PNG" and "b/copy.png" with equal bytes
  // and options share one entry; both add "png". A null name or one without a dot adds an empty
  // text.
  std::string file = name ? fs::path(name).filename().string() : "";
  size_t dot = file.rfind('.');
  putText(dot == std::string::npos ? "" : Lower(file.substr(dot + 1)));
  return bytes;
}

// The key's 32 hex digits, or empty where a file cannot be read.
std::string KeyOf(const ImageSource& source, const TextureOptions& options, unsigned version) {
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                 XXH3_freeState);
  if (!state) throw std::bad_alloc();
  std::string keyed = KeyedOptions(source.name, options, version);
  XXH3_128bits_reset(state.get());
  XXH3_128bits_update(state.get(), keyed.data(), keyed.size());
  if (source.file) {
    // Hashing starts at the file's current position, which is restored below because
    // PreparePicture reads the same stream afterwards. A stream that cannot tell its position
    // gives no key.
    long start = ftell(source.file);
    if (start < 0) return {};
    // Reading in pieces of 1 MiB keeps a large picture from being held whole in memory just for
    // its key.
    std::vector<unsigned char> piece(size_t{1} << 20);
    for (size_t got; (got = fread(piece.data(), 1, piece.size(), source.file)) > 0;)
      XXH3_128bits_update(state.get(), piece.data(), got);
    // The error flag has to be taken before clearerr wipes it; a hash over part of a file would
    // otherwise pass for its key.
    bool failed = ferror(source.file);
    clearerr(source.file);
    if (fseek(source.file, start, SEEK_SET) != 0 || failed) return {};
  } else if (source.size > 0) {
    XXH3_128bits_update(state.get(), source.data, source.size);
  }
  XXH128_hash_t key = XXH3_128bits_digest(state.get());
  return Hex64(key.high64) + Hex64(key.low64);
}

bool IsEntryName(const std::string& name) {
  // MakeRoom deletes files by this test, so it is strict: 32 hex digits and ".ktx2", 37 characters
  // in all. Other files in the folder, temporary ones included, are neither counted nor removed.
  return name.size() == 32 + 5 && name.compare(32, 5, ".ktx2") == 0 &&
         std::all_of(name.begin(), name.begin() + 32, [](char c) { return isxdigit(c) != 0; });
}

TextureFormat PlainFormat(int components) {
  // Indexed by the component count less one, so `components` must be from 1 to 4.
  constexpr TextureFormat kFormats[] = {TextureFormat::kR8, TextureFormat::kR8G8,
                                        TextureFormat::kR8G8B8, TextureFormat::kR8G8B8A8};
  return kFormats[components - 1];
}

int ChainLevels(uint32_t width, uint32_t height) {
  // Counts halvings of the longer side down to 1: 256 by 64 gives 9 levels, 5 by 3 gives 3 (5, 2,
  // 1).
  int levels = 1;
  for (uint32_t size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

// The whole file, or false with errno set (ENOENT where there is none).
bool ReadWholeFile(const fs::path& path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.string().c_str(), "rb"), fclose);
  if (!file) return false;
  std::error_code failed;
  uintmax_t size = fs::file_size(path, failed);
  if (failed) {
    errno = failed.value();
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  // One cut short reads as damaged.
  bytes.resize(fread(bytes.data(), 1, bytes.size(), file.get()));
  if (!ferror(file.get())) return true;
  // Set explicitly so that the caller does not see a stale ENOENT and take a failed read for a
  // missing entry.
  errno = EIO;
  return false;
}

// Fills `prepared` from the entry at `path` and returns true where it holds
// the levels of `key`; else leaves `prepared` as it was and says in
// `problem` what was wrong with it, empty where there is no entry.
bool ReadEntry(const fs::path& path, const std::string& key, const TextureOptions& options,
               const PreparationLimits& limits, PreparedTexture& prepared, std::string& problem) {
  std::string name = path.string();
  std::vector<unsigned char> file;
  if (!ReadWholeFile(path, file)) {
    if (errno != ENOENT) problem = name + ": cannot be read: " + strerror(errno);
    return false;
  }
  std::string value;
  if (!FindKtx2Value(file.data(), file.size(), kBakedEntryKey, &value)) {
    problem = name + ": is no entry of the cache";
    return false;
  }
  // "KEY COMPONENTS SUM"
  if (value.size() != 32 + 3 + 16 || value.compare(0, 32, key) != 0 || value[32] != ' ' ||
      value[33] < '1' || value[33] > '4' || value[34] != ' ') {
    problem = name + ": holds the entry of another key";
    return false;
  }
  // The value has 51 characters: the key at 0 to 31, a space, the component digit at 33, a space,
  // and the checksum's 16 digits from 35.
  int components = value[33] - '0';
  uint64_t sum = strtoull(value.c_str() + 35, nullptr, 16);
  ContainerResult read =
      ReadContainer(ContainerSource::Memory(file.data(), file.size(), name.c_str()));
  if (!read.Loaded()) {
    problem = read.message;
    return false;
  }
  std::unique_ptr<unsigned char, decltype(&free)> levels(read.data, free);
  // The levels now have their own allocation, so the file's bytes are released here, which a plain
  // clear() would not do.
  std::vector<unsigned char>().swap(file);
  const ContainerFacts& facts = read.facts;
  int largest = limits.largestTexture;
  PreparedTexture made;
  made.layout = ChooseLayout(components, options);
  std::optional<BlockFormat> encoded;
  if (IsEncoder(options.compression)) encoded = BlockFormatOf(facts.format);
  // With an encoder any block format passes except kAutomatic; without one the format must be
  // exactly that of the layout's component count.
  bool formatHeld = encoded ? *encoded != BlockFormat::kAutomatic
                            : facts.format == PlainFormat(made.layout.components);
  if (facts.layers != 1 || facts.faces != 1 || !formatHeld ||
      facts.levels != (options.mipmaps ? ChainLevels(facts.width, facts.height) : 1)) {
    problem = name + ": holds other levels than the options make";
    return false;
  }
  if (XXH3_64bits(levels.get(), read.bytes) != sum) {
    problem = name + ": its levels' bytes are not those written";
    return false;
  }
  // The limits are not part of the key, so an entry written under a larger limit can turn up here
  // and has to be refused.
  if (facts.width > static_cast<uint32_t>(largest) ||
      facts.height > static_cast<uint32_t>(largest)) {
    problem = name + ": larger than this GL's largest texture";
    return false;
  }
  ChooseStoredFormat(encoded, options, made);
  // Moving the pointer leaves the buffer where it is, so the level pointers made below stay valid
  // as long as `decoded` lives.
  made.decoded = std::move(levels);
  for (int level = 0; level < facts.levels; ++level) {
    const ContainerLevel& at = read.levels[level];
    made.levels.push_back({static_cast<int>(at.width), static_cast<int>(at.height),
                           made.decoded.get() + at.offset, static_cast<size_t>(at.imageBytes)});
  }
  // Assigned after the last check, which is what leaves `prepared` untouched on each failing path.
  prepared = std::move(made);
  return true;
}

// Removes the least recently used entries of `folder` but `kept` until the
// others take at most `room` bytes. Another process may remove them too.
void MakeRoom(const fs::path& folder, uint64_t room, const fs::path& kept) {
  struct Entry {
    fs::file_time_type used;
    uintmax_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  uintmax_t total = 0;
  std::error_code failed;
  for (fs::directory_iterator at(folder, failed), end; !failed && at != end; at.increment(failed)) {
    std::error_code unknown;
    Entry entry{at->last_write_time(unknown), at->file_size(unknown), at->path()};
    if (unknown || !IsEntryName(entry.path.filename().string()) || entry.path.filename() == kept)
      continue;
    entries.push_back(entry);
    total += entry.size;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& entry : entries) {
    // Oldest first: with room for 50 and sizes 30, 40 and 20, the total of 90 falls to 60, then to
    // 20, and the newest stays.
    if (total <= room) break;
    fs::remove(entry.path, failed);
    // A file already gone is no error to remove(), so its size is still deducted; one that cannot
    // be removed stays in the total and the next newer goes instead.
    if (!failed) total -= entry.size;
  }
}

// Together with the process id this gives each write its own temporary name, also between threads
// of one process.
std::atomic<uint64_t> g_temporaries{0};

// Writes `bytes` whole to `path`, through a temporary file beside it that is
// renamed; the reason where it could not.
std::string WriteAtomically(const fs::path& path, const std::vector<unsigned char>& bytes) {
  char suffix[48];
  snprintf(suffix, sizeof suffix, ".%lld-%llu.tmp", static_cast<long long>(getpid()),
           static_cast<unsigned long long>(++g_temporaries));
  fs::path temporary = path;
  temporary += suffix;
  FILE* file = fopen(temporary.string().c_str(), "wb");
  if (!file) return std::string("cannot be written: ") + strerror(errno);
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which may change errno.
  int error = errno;
  // Buffered bytes may reach the disk as late as fclose, so its failure counts as a failed write.
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  std::error_code failed;
  if (!written) {
    fs::remove(temporary, failed);
    return std::string("cannot be written: ") + strerror(error ? error : EIO);
  }
  // Replaces an entry another process wrote meanwhile, as MoveFileEx does
  // on Windows, where a reader holding it open refuses that: its entry,
  // of the same key, is as good as this one.
  fs::rename(temporary, path, failed);
  if (!failed) return {};
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (fs::is_regular_file(path, ignored)) return {};
  return "cannot be renamed into place: " + failed.message();
}

// Writes the entry of `prepared`'s levels; the reason where it could not.
std::string WriteEntry(const fs::path& path, const std::string& key, const TextureOptions& options,
                       const PreparedTexture& prepared) {
  std::vector<unsigned char> levels;
  // The levels are joined without gaps, in order; the checksum below covers this joined run, which
  // ReadEntry hashes again after unpacking. At least one level is required, as the size is taken
  // from the first.
  for (const UploadLevel& level : prepared.levels)
    levels.insert(levels.end(), level.bytes, level.bytes + level.size);
  const Layout& layout = prepared.layout;
  TextureView view;
  view.format = prepared.blocks ? TextureFormatOf(prepared.compressed.format)
                                : PlainFormat(layout.components);
  view.srgb = options.srgb && layout.components >= 3;
  view.width = static_cast<uint32_t>(prepared.levels[0].width);
  view.height = static_cast<uint32_t>(prepared.levels[0].height);
  view.levels = static_cast<int>(prepared.levels.size());
  view.rows = options.reading.rows == RowOrder::kTopFirst ? TextureRows::kTopFirst
                                                          : TextureRows::kBottomFirst;
  view.data = levels.data();
  view.bytes = levels.size();
  ContainerWriteOptions how;
  how.keyValues.push_back({kBakedEntryKey, key + " " + Decimal(layout.components) + " " +
                                               Hex64(XXH3_64bits(levels.data(), levels.size()))});
  ContainerWriteResult file = WriteContainer(view, how);
  std::string name = path.string();
  if (file.status != ContainerWriteStatus::kWritten) return name + ": " + file.message;
  uint64_t bound = options.bakedCache.maxBytes;
  // A bound of 0 means no bound. This check also keeps the subtraction for MakeRoom from wrapping:
  // with a bound of 100 and an entry of 30, the others may keep 70.
  if (bound != 0 && file.bytes.size() > bound)
    return name + ": " + Decimal(static_cast<long long>(file.bytes.size())) +
           " bytes are more than the cache's bound, " + Decimal(static_cast<long long>(bound));
  std::error_code failed;
  fs::create_directories(path.parent_path(), failed);
  if (failed) return path.parent_path().string() + ": cannot be made: " + failed.message();
  if (bound != 0) MakeRoom(path.parent_path(), bound - file.bytes.size(), path.filename());
  std::string unwritten = WriteAtomically(path, file.bytes);
  return unwritten.empty() ? unwritten : name + ": " + unwritten;
}

}  // namespace

std::string BakedEntryPath(const ImageSource& source, const TextureOptions& options,
                           unsigned encoderVersion) {
  std::string key = KeyOf(source, options, encoderVersion);
  // Returned empty where there is no key, so that callers do not get a path made of the suffix
  // alone. The path is not checked for existence.
  if (key.empty()) return key;
  return (fs::path(options.bakedCache.folder) / (key + ".ktx2")).string();
}

TextureResult PrepareThroughCache(const ImageSource& source, const TextureOptions& options,
                                  const PreparationLimits& limits, PreparedTexture& prepared) {
  std::string key = KeyOf(source, options, kEncoderVersion);
  fs::path path = fs::path(options.bakedCache.folder) / (key + ".ktx2");
  std::string problem;
  if (!key.empty() && ReadEntry(path, key, options, limits, prepared, problem)) {
    // The time of its last use, for MakeRoom.
    std::error_code ignored;
    // Failure is ignored: the entry is still good and merely looks older when room is made.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
    prepared.cache = CacheUse::kRead;
    TextureResult ready;
    ready.status = TextureStatus::kOk;
    ready.readerStatus = ImageStatus::kLoaded;
    return ready;
  }
  TextureResult made = PreparePicture(source, options, limits, prepared);
  if (made.status != TextureStatus::kOk) return made;
  // A result can be kOk although the reader did not load the picture; it is used this once but not
  // stored under the picture's key.
  if (prepared.readerStatus != ImageStatus::kLoaded) {
    prepared.cache = CacheUse::kNotKept;
    return made;
  }
  std::string unwritten = key.empty() ? std::string(source.name) + ": cannot be read for its key"
                                      : WriteEntry(path, key, options, prepared);
  // `problem` is set when an existing entry was refused, which tells kRebuilt from kWritten; a
  // failed write outranks both.
  prepared.cache = !unwritten.empty() ? CacheUse::kUnwritable
                   : problem.empty()  ? CacheUse::kWritten
                                      : CacheUse::kRebuilt;
  // The separator appears when both texts are present; otherwise the sum is the one that is not
  // empty, or nothing.
  prepared.cacheMessage =
      problem.empty() || unwritten.empty() ? problem + unwritten : problem + "; " + unwritten;
  return made;
}

#else

// Empty, as for a picture without a key, since this build writes no entries.
std::string BakedEntryPath(const ImageSource&, const TextureOptions&, unsigned) { return {}; }

TextureResult PrepareThroughCache(const ImageSource& source, const TextureOptions& options,
                                  const PreparationLimits& limits, PreparedTexture& prepared) {
  TextureResult made = PreparePicture(source, options, limits, prepared);
  // Set whether or not the preparation succeeded, so a caller can tell this build from a cache
  // that failed.
  prepared.cache = CacheUse::kUnavailable;
  prepared.cacheMessage = "this build has no baked-texture cache (no xxHash)";
  return made;
}

#endif

}  // namespace quorvane::detail
