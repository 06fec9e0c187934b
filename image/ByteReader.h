#ifndef QUORVANE_IMAGE_BYTEREADER_H
#define QUORVANE_IMAGE_BYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Buffered input for the decoders. Past the end of the file every byte
// reads as 0 and `atEnd` is set, so a decoder that checks `atEnd` once per
// packet or row stops cleanly on a short file instead of taking the last
// byte again and again. The buffer comes from the heap, so that a decode
// needs little stack; when it cannot be had, the file reads as empty.
struct ByteReader {
  static const size_t kBufferBytes = 1 << 16;

  explicit ByteReader(FILE* source)
      : file(source),
        buffer(static_cast<unsigned char*>(malloc(kBufferBytes))),
        atEnd(buffer == nullptr) {}
  ~ByteReader() { free(buffer); }
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  FILE* file;  // null once the rest of the file is in the buffer
  unsigned char* buffer;
  size_t capacity = kBufferBytes;
  size_t pos = 0;
  size_t end = 0;
  bool atEnd;
};

// Refills the buffer; returns false at the end of the file.
inline bool RefillByteReader(ByteReader* in) {
  in->pos = 0;
  in->end = in->atEnd || !in->file ? 0 : fread(in->buffer, 1, in->capacity, in->file);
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
        size_t got = fread(dst + done, 1, n - done, in->file);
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
    memmove(in->buffer, in->buffer + in->pos, left);
    size_t got = fread(in->buffer + left, 1, in->capacity - left, in->file);
    if (got == 0) in->atEnd = true;
    in->pos = 0;
    in->end = left += got;
  }
  return left / unitBytes;
}

// Appends the rest of the file to what the last refill brought, growing the
// buffer to hold it, and takes no more from the file: for a format whose
// end matters, read from a stream that cannot seek. Returns false when
// memory runs out.
inline bool ReadToEnd(ByteReader* in) {
  if (!in->file) return true;
  if (!in->buffer) return false;
  size_t held = in->end;
  while ((held += fread(in->buffer + held, 1, in->capacity - held, in->file)) == in->capacity) {
    void* grown = in->capacity <= SIZE_MAX / 2 ? realloc(in->buffer, 2 * in->capacity) : nullptr;
    if (!grown) return false;
    in->buffer = static_cast<unsigned char*>(grown);
    in->capacity *= 2;
  }
  in->end = held;
  in->file = nullptr;
  return true;
}

#endif
