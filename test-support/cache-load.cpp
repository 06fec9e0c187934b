// cache-load PICTURE FOLDER: loads the picture through the baked cache in
// FOLDER, our fast encoder and mipmaps, in a surfaceless EGL context of
// its own, and prints the cache's part ("written", "read"...). Exits 0
// where the texture loaded, 1 where not: two of them run at once on one
// folder are the cache's two processes.
#include <quorvane/TextureLoader.h>

#include <cstdio>

#include "EglTestContext.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PICTURE FOLDER\n", argv[0]);
    return 2;
  }
  quorvane::EglSession session;
  if (const char* failure =
          quorvane::BeginEglSession(quorvane::EglProfile::kCompatibility, session)) {
    fprintf(stderr, "%s: %s\n", argv[0], failure);
    return 1;
  }
  quorvane::TextureOptions options;
  options.compression = quorvane::TextureCompression::kEncoderFast;
  options.mipmaps = true;
  options.bakedCache.folder = argv[2];
  quorvane::TextureResult result = quorvane::LoadTextureFile(argv[1], options);
  printf("%s\n", quorvane::StatusName(result.cache));
  if (result.status != quorvane::TextureStatus::kOk)
    fprintf(stderr, "%s: %s\n", argv[0], result.message.c_str());
  quorvane::EndEglSession(session);
  return result.status == quorvane::TextureStatus::kOk ? 0 : 1;
}
