// Links the texture manager and uses what needs no GL context: the cache,
// empty until LoadTexture fills it, which a program may read and copy, and
// the release that empties it.
#include <quorvane/TextureManager.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  const std::map<std::string, quorvane::TextureRecord> before = quorvane::g_textureCache;
  quorvane::ReleaseAllTextures();
  std::printf("%zu textures cached, %zu before the release\n", quorvane::g_textureCache.size(),
              before.size());
  return 0;
}
