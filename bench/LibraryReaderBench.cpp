// Measures the PNG and JPEG readers (ReadImage over libspng and
// libjpeg-turbo) on photographs of 4096 x 4096 against stb_image, Pillow
// and the floor, the least any reader must do (read the file, fill a
// picture-sized block), in one run: each on fresh pages (every picture new
// pages) and on warm ones (the allocator hands back a block already
// mapped), the two in processes of their own. Prints the medians in ms
// and ours against stb_image.
//
//   library-reader-bench [--size=N] [--runs=N] [--smoke]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <malloc.h>
#include <quorvane/ImageDecode.h>
#include <spng.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

typedef std::vector<unsigned char> Bytes;

// A photograph's kind of picture: smooth light over the frame, detail and
// sensor noise on it, which neither format compresses to nothing.
Bytes Photo(uint32_t size) {
  Bytes rgb(static_cast<size_t>(size) * size * 3);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      seed = seed * 1664525 + 1013904223;
      int noise = static_cast<int>(seed >> 28) - 8;
      unsigned char* p = &rgb[(static_cast<size_t>(y) * size + x) * 3];
      int base = static_cast<int>((x + y) * 255 / (2 * size));
      int detail = ((x / 7) ^ (y / 5)) & 31;
      p[0] = static_cast<unsigned char>(std::clamp(base + detail + noise, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(255 - base + noise, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(base / 2 + detail * 2 + noise, 0, 255));
    }
  return rgb;
}

bool Write(const std::string& path, const void* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  bool ok = file && fwrite(data, 1, size, file) == size;
  if (file) ok = fclose(file) == 0 && ok;
  return ok;
}

bool WritePng(const std::string& path, const Bytes& rgb, uint32_t size) {
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header = {size, size, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(png, &header);
  int error = spng_encode_image(png, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t bytes = 0;
  void* data = error ? nullptr : spng_get_png_buffer(png, &bytes, &error);
  bool ok = data && Write(path, data, bytes);
  free(data);
  spng_ctx_free(png);
  return ok;
}

bool WriteJpeg(const std::string& path, const Bytes& rgb, uint32_t size) {
  jpeg_compress_struct encoder;
  jpeg_error_mgr errors;
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char* data = nullptr;
  unsigned long bytes = 0;
  jpeg_mem_dest(&encoder, &data, &bytes);
  encoder.image_width = encoder.image_height = size;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 90, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  while (encoder.next_scanline < size) {
    JSAMPROW row =
        const_cast<unsigned char*>(&rgb[static_cast<size_t>(encoder.next_scanline) * size * 3]);
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  bool ok = Write(path, data, bytes);
  free(data);
  return ok;
}

enum Decoder { kFloor, kOurs, kStb };

// One decode of the file; false when it fails.
bool Decode(Decoder decoder, const std::string& path, uint64_t pictureBytes) {
  switch (decoder) {
    case kFloor: {
      FILE* file = fopen(path.c_str(), "rb");
      if (!file) return false;
      fseek(file, 0, SEEK_END);
      Bytes bytes(static_cast<size_t>(ftell(file)));
      fseek(file, 0, SEEK_SET);
      bool ok = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
      fclose(file);
      unsigned char* picture = static_cast<unsigned char*>(malloc(pictureBytes));
      if (!picture) return false;
      memset(picture, 1, pictureBytes);
      static_cast<void>(*static_cast<volatile unsigned char*>(picture + pictureBytes - 1));
      free(picture);
      return ok;
    }
    case kOurs: {
      ImageOptions options;
      options.rows = RowOrder::kTopFirst;
      ImageResult result = ReadImage(ImageSource::Path(path.c_str()), options);
      free(result.pixels);
      return result.status == ImageStatus::kLoaded;
    }
    case kStb: {
      int width, height, components;
      unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &components, 0);
      stbi_image_free(pixels);
      return pixels != nullptr;
    }
  }
  return false;
}

double MedianMs(Decoder decoder, const std::string& path, uint64_t pictureBytes, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!Decode(decoder, path, pictureBytes)) return -1;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Pillow's median decode of the file in ms, from Debian's Python, or -1.
double PillowMs(const std::string& path, int runs) {
  std::string command =
      "/usr/bin/python3 -c \"import time, statistics\nfrom PIL import Image\nt=[]\n"
      "for _ in range(" +
      std::to_string(runs) +
      "):\n"
      " s=time.perf_counter(); Image.open('" +
      path +
      "').load(); "
      "t.append(time.perf_counter()-s)\nprint(statistics.median(t)*1000)\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  double ms = -1;
  if (pipe) {
    if (fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
  }
  return ms;
}

void Figure(double ms) {
  if (ms < 0)
    printf(" %10s", "-");
  else
    printf(" %10.1f", ms);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  uint32_t size = 4096;
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--size=", 0) == 0)
      size = static_cast<uint32_t>(atoi(argument.c_str() + 7));
    else if (argument.rfind("--runs=", 0) == 0)
      runs = atoi(argument.c_str() + 7);
    else if (argument == "--smoke")
      size = 67, runs = 1;
    else {
      fprintf(stderr, "usage: %s [--size=N] [--runs=N] [--smoke]\n", argv[0]);
      return 2;
    }
  }
  char folder[] = "/tmp/library-reader-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string png = std::string(folder) + "/photo.png", jpeg = std::string(folder) + "/photo.jpg";
  Bytes rgb = Photo(size);
  if (!WritePng(png, rgb, size) || !WriteJpeg(jpeg, rgb, size)) {
    fprintf(stderr, "cannot write the pictures in %s\n", folder);
    return 1;
  }
  uint64_t pictureBytes = static_cast<uint64_t>(size) * size * 3;
  printf("%u x %u photograph, median of %d runs, ms\n", size, size, runs);
  printf("%-6s %-6s %10s %10s %10s %10s %12s\n", "file", "pages", "floor", "ours", "stb_image",
         "Pillow", "stb / ours");
  int status = 0;
  for (const std::string& path : {png, jpeg}) {
    for (const char* pages : {"fresh", "warm"}) {
      fflush(stdout);
      // Each page kind in a process of its own: a heap grown on warm pages
      // would serve the fresh ones from its free blocks.
      pid_t child = fork();
      if (child == 0) {
        if (strcmp(pages, "fresh") == 0) {
          mallopt(M_MMAP_THRESHOLD, 1 << 20);
        } else {
          mallopt(M_MMAP_MAX, 0);
          mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        double ms[3];
        for (int d = 0; d < 3; ++d)
          ms[d] = MedianMs(static_cast<Decoder>(d), path, pictureBytes, runs);
        printf("%-6s %-6s", path == png ? "PNG" : "JPEG", pages);
        for (double m : ms) Figure(m);
        Figure(strcmp(pages, "fresh") == 0 ? PillowMs(path, runs) : -1);
        printf(" %12.2f\n", ms[kStb] / ms[kOurs]);
        fflush(stdout);
        _exit(ms[kOurs] < 0 || ms[kStb] < 0 ? 1 : 0);
      }
      int result = 0;
      if (child < 0 || waitpid(child, &result, 0) != child || !WIFEXITED(result) ||
          WEXITSTATUS(result) != 0)
        status = 1;
    }
  }
  printf("(Pillow on fresh pages alone, its allocator being its own)\n");
  remove(png.c_str());
  remove(jpeg.c_str());
  rmdir(folder);
  return status;
}
