// Compiled, never run, by the deprecated_spellings test: the public names
// before 2.1 still compile, and each warns as deprecated on its own.
#include <quorvane/ImageDecode.h>

bool TakenTheOldWay(const quorvane::ImageResult& result) {
#ifndef QUORVANE_ONLY_MEMBER
  quorvane::ImageOptions options{.variants = quorvane::Variants::kFirstWay};
  if (options.variants != quorvane::Variants::kClassic) return false;
#endif
#ifndef QUORVANE_ONLY_ENUMERATOR
  if (!result.facts.firstWayTakes) return false;
#endif
  return result.Loaded();
}
