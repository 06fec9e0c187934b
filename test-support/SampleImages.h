#ifndef QUORVANE_TEST_SAMPLEIMAGES_H
#define QUORVANE_TEST_SAMPLEIMAGES_H

// Small valid files of every kind the readers take, built from a few
// bytes each: the fuzzers' seed corpus, the byte sweep's starting points
// and the texture manager's replay corpus. Each is small, yet has every
// part of its format: palettes, row padding, runs, raw packets, image IDs.

#include <quorvane/ImageReader.h>

#include <string>
#include <vector>

#include "Decoding.h"
#include "ImageFiles.h"

namespace quorvane {

struct SampleImage {
  std::string name;  // a file name whose suffix chooses the reader
  detail::ImageDecoder decode;
  bool swept;  // one of the files the byte sweep starts from
  Bytes bytes;
};

std::vector<SampleImage> SampleImages();

}  // namespace quorvane

#endif
