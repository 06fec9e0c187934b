#ifndef QUORVANE_TEXTURE_CONTAINERTEXTURES_H
#define QUORVANE_TEXTURE_CONTAINERTEXTURES_H

// DDS, KTX and KTX2 files as textures: the container read by the container
// library (TextureContainer.h), its levels handed to the upload as stored,
// or decoded where this GL lacks the format, and what the current GL takes
// of them. Their upload, cube maps and arrays too, is GlUpload.cpp's.

#include <quorvane/ImageDecode.h>
#include <quorvane/TextureLoader.h>

#include "GlContext.h"
#include "TexturePreparation.h"

namespace quorvane::detail {

// Whether the name ends in .dds, .ktx or .ktx2, in any case.
bool IsContainerName(const char* name);

// Whether the texture manager reads `source` as a container: by its name or
// its first bytes, as `options.reading.reader` chooses a picture's reader
// (ReaderChoice::kNamed names a picture reader). A file's position is kept.
bool ReadsAsContainer(const ImageSource& source, const TextureOptions& options);

// The container's levels in `prepared`, as PrepareFile's.
TextureResult PrepareContainer(const ImageSource& source, const TextureOptions& options,
                               const PreparationLimits& limits, PreparedTexture& prepared);

// What the current context takes of a container's formats and shapes.
ContainerGl ContainerGlOfCurrentContext();

}  // namespace quorvane::detail

#endif
