// Every seed and regression file of the decoder targets through
// LoadTexture, with and without compression: whatever a reader hands over,
// the manager takes it or refuses it cleanly. The sanitizer build watches.
#include <gtest/gtest.h>
#include <quorvane/TextureManager.h>

#include <filesystem>
#include <string>

#include "Formats.h"
#include "GlTestWindow.h"
#include "Glut.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(TextureReplayTest, ManagerTakesOrRefusesEveryCorpusFile) {
  int files = 0;
  for (const char* corpus : {QUORVANE_SEED_DIR, QUORVANE_REGRESSION_DIR}) {
    for (const detail::Format& format : detail::Formats()) {
      const std::string kind = format.suffix;
      fs::path dir = fs::path(corpus) / kind;
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        for (bool compress : {false, true}) {
          // The working directory is the test's own; the name picks the reader.
          std::string name = std::to_string(files++) + "." + kind;
          fs::copy_file(entry.path(), name);
          SCOPED_TRACE(entry.path().string() + (compress ? " compressed" : ""));
          unsigned int id = LoadTexture(name.c_str(), compress);
          if (id) {
            EXPECT_TRUE(glIsTexture(id));
          }
        }
      }
    }
  }
  ReleaseAllTextures();
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::RunTestsInGlWindow(argc, argv, [] {});
}
