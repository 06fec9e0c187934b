#ifndef QUORVANE_IMAGE_BYTEREADER_H
#define QUORVANE_IMAGE_BYTEREADER_H

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvane::detail {

// Little-endian fields, whatever the host's byte order.
inline uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const unsigned char* p) {
  return LoadLe16(p) | (static_cast<uint32_t>(LoadLe16(p + 2)) << 16);
}

// The file's position, or -1 where it has none, as a pipe's.
inline int64_t FilePosition(FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

// Buffered input for the decoders, from a file or straight from the
// caller's memory. Past the end of the input every byte reads as 0 and
// `atEnd` is set, so a decoder that checks `atEnd` once per packet or row
// stops cleanly on a short input instead of taking the last byte again and
// again. A file's buffer comes from the heap, so that a decode needs little
// stack; when it cannot be had, the file reads as empty. A read that a
// signal interrupts is made again; any other read error ends the input
// there too and keeps its errno in `readError`, for the decoder to fail
// on. Memory is read
// in place: the buffer is the caller's bytes, all of them from the start.
struct ByteReader {
  static const size_t kBufferBytes = 1 << 16;
  // The most of a stream's end that ReadInputEnd can give.
  static const size_t kBehindBytes = 1024;

  explicit ByteReader(FILE* source)
      : file(source),
        owned(static_cast<unsigned char*>(malloc(kBufferBytes))),
        buffer(owned),
        atEnd(owned == nullptr),
        start(FilePosition(source)),
        behind(start < 0 ? static_cast<unsigned char*>(calloc(kBehindBytes, 1)) : nullptr) {}
  ByteReader(const unsigned char* data, size_t size)
      : file(nullptr), owned(nullptr), buffer(data), capacity(size), end(size), atEnd(false) {}
  ~ByteReader() {
    free(owned);
    free(behind);
  }
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  FILE* file;            // null once the rest of the input is in the buffer
  unsigned char* owned;  // a file's buffer, which `buffer` reads
  const unsigned char* buffer;
  size_t capacity = kBufferBytes;
  size_t pos = 0;
  size_t end = 0;
  bool atEnd;
  int readError = 0;  // errno of a read that failed; 0 while none has
  // The most of a stream that cannot seek ReadTail holds to find its end,
  // which a reader sets from the picture it has accepted.
  uint64_t holdLimit = UINT64_MAX;
  // Where in the file the input starts: a file is read from its position.
  int64_t start = 0;
  // How many bytes have been read from the file, and for a file without a
  // position, a stream that cannot seek, the last kBehindBytes of them, the
  // latest at the end: what it gave before its end. Null where there is no
  // position, or no memory for them.
  uint64_t fileBytesRead = 0;
  unsigned char* behind = nullptr;
};

// Reads up to n bytes from the file into dst as fread does and returns how
// many it read, reading again where a signal interrupted it. Any other
// error sets `readError` and `atEnd`.
inline size_t ReadFromFile(ByteReader* in, unsigned char* dst, size_t n) {
  size_t done = fread(dst, 1, n, in->file);
  while (done < n && ferror(in->file)) {
    if (errno != EINTR) {
      in->readError = errno;
      in->atEnd = true;
      break;
    }
    clearerr(in->file);
    done += fread(dst + done, 1, n - done, in->file);
  }
  in->fileBytesRead += done;
  if (!in->behind) return done;
  const size_t kept = ByteReader::kBehindBytes;
  size_t take = done < kept ? done : kept;
  memmove(in->behind, in->behind + take, kept - take);
  memmove(in->behind + kept - take, dst + done - take, take);
  return done;
}

// How many bytes of input are left, as far as can be told without reading
// them: exactly in memory; for a regular file, its size past the position;
// for a stream of unknown length, a pipe say, only what is buffered.
inline uint64_t KnownBytesLeft(const ByteReader& in) {
  uint64_t buffered = in.end - in.pos;
  if (!in.file) return buffered;
  struct stat status;
  if (fstat(fileno(in.file), &status) != 0 || !S_ISREG(status.st_mode)) return buffered;
  // A failed tell's -1 becomes the largest count, past any file's end.
  uint64_t position = static_cast<uint64_t>(FilePosition(in.file));
  uint64_t size = static_cast<uint64_t>(status.st_size);
  return position < size ? buffered + (size - position) : buffered;
}

// The bytes left as the picture's allocation counts them: KnownBytesLeft,
// except that on Windows a file too counts as of unknown length, so that a
// short one's picture comes from calloc.
inline uint64_t BytesLeft(const ByteReader& in) {
#ifdef _WIN32
  return in.end - in.pos;
#else
  return KnownBytesLeft(in);
#endif
}

// Refills the buffer; returns false at the end of the file. Memory, and a
// stream held whole, stay where they are, for ReadInputEnd to find the end.
inline bool RefillByteReader(ByteReader* in) {
  if (!in->file) {
    in->atEnd = true;
    return false;
  }
  in->pos = 0;
  in->end = in->atEnd ? 0 : ReadFromFile(in, in->owned, in->capacity);
  if (in->end == 0) in->atEnd = true;
  return in->end != 0;
}

inline unsigned char NextByte(ByteReader* in) {
  if (in->pos == in->end && !RefillByteReader(in)) return 0;
  return in->buffer[in->pos++];
}

// Copies up to n bytes to dst and returns how many the file held; large
// reads go straight from the file into dst.
inline size_t ReadBytes(ByteReader* in, unsigned char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (in->pos == in->end) {
      if (in->atEnd) break;
      if (in->file && n - done >= in->capacity) {
        size_t got = ReadFromFile(in, dst + done, n - done);
        done += got;
        if (got == 0 || done < n) in->atEnd = true;
        continue;
      }
      if (!RefillByteReader(in)) break;
    }
    size_t take = in->end - in->pos;
    if (take > n - done) take = n - done;
    memcpy(dst + done, in->buffer + in->pos, take);
    in->pos += take;
    done += take;
  }
  return done;
}

// Skips n bytes; returns false when the file ends first.
inline bool SkipBytes(ByteReader* in, size_t n) {
  while (n > 0) {
    if (in->pos == in->end && !RefillByteReader(in)) return false;
    size_t take = in->end - in->pos;
    if (take > n) take = n;
    in->pos += take;
    n -= take;
  }
  return true;
}

// Reads up to `count` pixels of `pixelBytes` into dst and returns how many
// the file held whole; a pixel the file ends inside is left zero.
inline size_t ReadWholePixels(ByteReader* in, unsigned char* dst, size_t count, size_t pixelBytes) {
  size_t got = ReadBytes(in, dst, count * pixelBytes);
  size_t whole = got / pixelBytes;
  memset(dst + whole * pixelBytes, 0, got - whole * pixelBytes);
  return whole;
}

// How many whole units of `unitBytes` (at most 4) the buffer holds from
// `pos` on, for a decoder that works on them in place. When it holds less
// than one, the unread bytes move to its start and the rest is refilled
// first; 0 means the file ends before another whole unit.
inline size_t BufferedUnits(ByteReader* in, size_t unitBytes) {
  size_t left = in->end - in->pos;
  if (left < unitBytes && in->file && !in->atEnd) {
    memmove(in->owned, in->owned + in->pos, left);
    size_t got = ReadFromFile(in, in->owned + left, in->capacity - left);
    if (got == 0) in->atEnd = true;
    in->pos = 0;
    in->end = left += got;
  }
  return left / unitBytes;
}

// Hands the buffer's whole units of `unitBytes` (at most 4) to
// convert(units, done, take), `done` of the `count` wanted being already
// handed out, until all are or the input ends; returns how many were. From
// memory that is one call over the caller's bytes.
template <typename Convert>
inline size_t ConvertBufferedUnits(ByteReader* in, size_t unitBytes, size_t count,
                                   Convert convert) {
  size_t done = 0;
  while (done < count) {
    size_t take = BufferedUnits(in, unitBytes);
    if (take > count - done) take = count - done;
    if (take == 0) break;
    convert(in->buffer + in->pos, done, take);
    in->pos += take * unitBytes;
    done += take;
  }
  return done;
}

// Appends the rest of the file to what the last refill brought, growing the
// buffer to hold it, and takes no more from the file: for a format whose
// end matters, read from a stream that cannot seek. A stream longer than
// `holdLimit` is held as far as that and read on from there as it comes,
// `file` still set. Returns false when memory runs out or reading fails;
// what was read stays in the buffer either way.
inline bool ReadToEnd(ByteReader* in) {
  if (!in->file) return true;
  if (!in->owned) return false;
  size_t held = in->end;
  bool grew = true;
  while ((held += ReadFromFile(in, in->owned + held, in->capacity - held)) == in->capacity) {
    if (in->capacity >= in->holdLimit) break;
    size_t wanted = 2 * in->capacity;
    if (wanted > in->holdLimit) wanted = static_cast<size_t>(in->holdLimit);
    void* grown = in->capacity <= SIZE_MAX / 2 ? realloc(in->owned, wanted) : nullptr;
    if (!(grew = grown != nullptr)) break;
    in->buffer = in->owned = static_cast<unsigned char*>(grown);
    in->capacity = wanted;
  }
  in->end = held;
  if (held < in->capacity) in->file = nullptr;
  return grew && in->readError == 0;
}

// Whether the input is a stream that cannot seek, a pipe say, still being
// read: its end is found only by reading on to it.
inline bool IsUnseekableStream(ByteReader* in) {
  fpos_t position;
  return in->file && fgetpos(in->file, &position) != 0;
}

// Copies the last bytes of the input, up to n of them, to dst and sets
// *held to how many and *inputBytes to the input's length, 0 where its end
// is not found. Memory, and a stream held whole, give them at once; a file
// is read there with a seek and put back, its bytes before the input's
// start not counting. A stream that cannot seek is read on to its end and
// passed over, n being at most kBehindBytes: after the call it reads as
// ended. Its end is not found when it holds `holdLimit` bytes or more,
// which are all that is read of it. Returns false when a file cannot be
// put back, reading fails or a stream had no memory for its last bytes.
inline bool ReadInputEnd(ByteReader* in, unsigned char* dst, size_t n, size_t* held,
                         uint64_t* inputBytes) {
  *held = 0;
  *inputBytes = 0;
  if (!in->file) {
    *inputBytes = in->end;
    *held = n < in->end ? n : in->end;
    memcpy(dst, in->buffer + in->end - *held, *held);
    return true;
  }
  // fpos_t, not ftell's long: 32 bits on some 64-bit hosts.
  fpos_t readSoFar;
  if (fgetpos(in->file, &readSoFar) == 0) {
    bool read = fseek(in->file, 0, SEEK_END) == 0;
    int64_t end = FilePosition(in->file);
    if (read && end > in->start) {
      uint64_t bytes = static_cast<uint64_t>(end - in->start);
      size_t take = n < bytes ? n : static_cast<size_t>(bytes);
      if (fseek(in->file, -static_cast<long>(take), SEEK_END) == 0 &&
          ReadFromFile(in, dst, take) == take) {
        *held = take;
        *inputBytes = bytes;
      }
    }
    // Windows' C library leaves a file shorter than the block where its
    // buffer ended when the seek fails.
    return fsetpos(in->file, &readSoFar) == 0 && in->readError == 0;
  }
  if (!in->owned || !in->behind) return false;
  while (!in->atEnd && in->fileBytesRead < in->holdLimit) {
    uint64_t room = in->holdLimit - in->fileBytesRead;
    if (ReadFromFile(in, in->owned, room < in->capacity ? room : in->capacity) == 0)
      in->atEnd = true;
  }
  in->pos = in->end = 0;
  in->atEnd = true;
  if (in->readError != 0) return false;
  if (in->fileBytesRead >= in->holdLimit) return true;
  *inputBytes = in->fileBytesRead;
  *held = n < in->fileBytesRead ? n : static_cast<size_t>(in->fileBytesRead);
  memcpy(dst, in->behind + ByteReader::kBehindBytes - *held, *held);
  return true;
}

// Copies the last n bytes of the input to dst, if it holds as many, and
// leaves the reader where it was; sets *found when it did. A file is read
// as ReadInputEnd reads it; a stream that cannot seek is read whole into
// the buffer, which then holds it from its first byte if the first refill
// has not been passed yet, unless it is longer than `holdLimit`: then its
// end is not found. Returns false when a file cannot be put back, reading
// fails or a stream does not fit in memory.
inline bool ReadTail(ByteReader* in, unsigned char* dst, size_t n, bool* found) {
  *found = false;
  if (IsUnseekableStream(in) && !ReadToEnd(in)) return false;
  // Still a stream: longer than it may be held.
  if (IsUnseekableStream(in)) return true;
  size_t held = 0;
  uint64_t inputBytes = 0;
  bool read = ReadInputEnd(in, dst, n, &held, &inputBytes);
  *found = held == n;
  return read;
}

}  // namespace quorvane::detail

#endif
