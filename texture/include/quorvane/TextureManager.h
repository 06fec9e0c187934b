#ifndef QUORVANE_TEXTUREMANAGER_H
#define QUORVANE_TEXTUREMANAGER_H

// The texture manager's classic API: LoadTexture, GetTextureSize and
// ReleaseAllTextures, frozen as they are, their behaviour and messages kept
// byte for byte. New code wants the options API, TextureLoader.h and
// BackgroundLoader.h, which says why a load failed and takes options.

#include <quorvane/Export.h>

#include <map>
#include <string>

namespace quorvane {

// One cached texture.
struct TextureRecord {
  unsigned int id;
  int useCount;
  unsigned int sizeBytes;
};

// File name, exactly as passed to LoadTexture, to its texture.
extern QUORVANE_TEXTURE_API std::map<std::string, TextureRecord> g_textureCache;

// Loads an image file (BMP, PCX or TGA, chosen by the name's last three
// letters in any case) into a GL texture, or returns the cached texture of
// an earlier call with the same name without touching the file. With
// `compress` the GL stores 3- and 4-component images S3TC-compressed.
// Returns the texture name, or 0 on failure, which records nothing: without
// a current GL context (on Linux a GLX or an EGL one) it opens no file and
// says nothing; a picture the GL refuses (larger than it takes, or a format
// the context lacks, such as alpha in a core profile) gets no texture. It
// leaves no GL error of its own pending, and a GL_INVALID_ENUM, _VALUE or
// _OPERATION pending before the call pending after it.
QUORVANE_TEXTURE_API unsigned int LoadTexture(const char* fileName, bool compress);

// The size in bytes recorded for a handle LoadTexture returned; 0 for any
// other handle.
QUORVANE_TEXTURE_API unsigned int GetTextureSize(unsigned int handle);

// Deletes every cached texture, where a GL context (on Linux a GLX or an
// EGL one) is still current, and empties the cache; LoadTextureFile's and
// LoadTextureFromMemory's (TextureLoader.h) too.
QUORVANE_TEXTURE_API void ReleaseAllTextures();

}  // namespace quorvane

#endif
