#ifndef QUORVANE_IMAGE_IMAGESOURCES_H
#define QUORVANE_IMAGE_IMAGESOURCES_H

// The options API's sources and their formats: a path, an open file or
// memory as a ByteReader, and the reader the options choose for its bytes,
// by name, by content or named, from the format table.

#include <quorvane/ImageDecode.h>

#include <cstddef>
#include <string_view>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"

namespace quorvane::detail {

// The first bytes of the input, read but not taken.
std::string_view Peek(ByteReader* in);

// The reader the options choose for the input, or null with the reason
// recorded.
const Format* ChooseReaderFormat(ByteReader* in, const char* name, const ImageOptions& options,
                                 DecodeOutcome* outcome);

// The first bytes of the input, kept for the message once a reader has
// taken them.
struct Head {
  unsigned char bytes[32];
  size_t size;
};

// Adds what the first bytes look like to the reason a file is not of the
// format asked. A reader without a signature of its own finds a file of
// another kind damaged or of a variant it refuses, where no file of its
// kind starts so: it is not one.
void NameWhatItIs(const Head& head, const Format* chosen, DecodeOutcome* outcome);

// A source opened for one decode: its bytes in `in`, a path's file closed
// when it goes. Where it cannot be read, `in` is null and `failure` ("cannot
// be opened", "cannot be read") and `error` (an errno) say why.
class OpenedSource {
 public:
  explicit OpenedSource(const ImageSource& source);
  ~OpenedSource();
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;

  ByteReader* in = nullptr;
  const char* failure = nullptr;
  int error = 0;

 private:
  FILE* opened_ = nullptr;
  alignas(ByteReader) unsigned char storage_[sizeof(ByteReader)];
};

}  // namespace quorvane::detail

#endif
