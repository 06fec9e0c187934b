// Links the texture manager and uses what needs no GL context: the cache,
// empty until LoadTexture fills it, and the release that empties it.
#include <quorvane/TextureManager.h>

#include <cstdio>

int main() {
  quorvane::ReleaseAllTextures();
  std::printf("%zu textures cached\n", quorvane::g_textureCache.size());
  return 0;
}
