// quorvane-viewer FOLDER: the pictures and texture containers of a folder
// (the suffixes the readers and the containers name), loaded in the
// background while a progress bar is drawn, then shown on a grid, each with
// its name, size and the format the GL stores it in: a cube map unfolded as
// a cross, a cube map array's crosses and an array's layers side by side. The arrow
// keys move through them, f switches linear and nearest filtering, m loads
// them again with the next filter for their mipmaps (box, Kaiser,
// Lanczos-3, Mitchell, as the line of keys and a line on standard output
// say), q or Escape quits. With --bc7 our encoder stores them as BC7. The title says how many are
// loaded; once all are, a line on standard output says it too, and each failure's reason goes to
// standard error. While large pictures arrive over several frames, a line
// below the progress bar, and on standard output each time it changes,
// says which are still streaming and how many of their levels are in.
#include <quorvane/BackgroundLoader.h>
#include <quorvane/ImageReader.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Glut.h"

namespace {

constexpr int kColumns = 4, kRows = 3;
constexpr float kFooter = 24;  // the line of keys below the grid
// Time allowed for uploads in one idle call, so that drawing and keys get their turn between
// batches.
constexpr auto kBudget = std::chrono::milliseconds(8);

struct Shown {
  std::string name;
  quorvane::TextureResult result;
};

constexpr quorvane::MipmapFilter kFilters[] = {
    quorvane::MipmapFilter::kBox, quorvane::MipmapFilter::kKaiser,
    quorvane::MipmapFilter::kLanczos3, quorvane::MipmapFilter::kMitchell};
constexpr const char* kFilterNames[] = {"box", "Kaiser", "Lanczos-3", "Mitchell"};

struct Viewer {
  quorvane::BackgroundLoader* loader = nullptr;
  std::vector<std::string> names;  // the folder's pictures, sorted
  bool bc7 = false;
  size_t filter = 0;  // of kFilters
  size_t requested = 0;
  size_t failed = 0;
  std::vector<Shown> shown;  // in the folder's order of names
  size_t selected = 0;
  bool nearest = false;
  int width = 960, height = 720;
  std::string streaming;  // what is still streaming, as the line says it
};

Viewer g_viewer;

// The readers' suffixes, then the containers'.
std::vector<std::string> Suffixes() {
  size_t pictures = 0, containers = 0;
  const char* const* readers = quorvane::ReadImageSuffixes(&pictures);
  const char* const* stored = quorvane::ContainerSuffixes(&containers);
  std::vector<std::string> suffixes(readers, readers + pictures);
  suffixes.insert(suffixes.end(), stored, stored + containers);
  return suffixes;
}

// A name ending in a dot and one of the suffixes, in any case.
bool IsPictureName(const std::filesystem::path& path) {
  std::string suffix = path.extension().string();
  for (char& c : suffix) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return std::ranges::any_of(Suffixes(),
                             [&](const std::string& known) { return suffix == "." + known; });
}

// The formats for people, as "BMP, PCX, TGA, DDS, KTX and KTX2".
std::string FormatNames() {
  std::vector<std::string> suffixes = Suffixes();
  std::string names;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (i > 0) names += i + 1 == suffixes.size() ? " and " : ", ";
    for (char c : suffixes[i]) names += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return names;
}

// GL fixes the text's colour when glRasterPos2f is called, so callers set the colour first. A
// start outside the window makes the raster position invalid and the whole string is dropped.
void Text(float x, float y, const std::string& text) {
  glRasterPos2f(x, y);
  for (char c : text) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, c);
}

// The corners go round the edge in order, so the same four serve for a filled GL_QUADS and a
// GL_LINE_LOOP outline.
void Rectangle(GLenum mode, float x0, float y0, float x1, float y1) {
  glBegin(mode);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

// How many images across and down a texture is drawn: a cube map's cross of
// six faces, a cube map array's crosses side by side, an array's row of
// layers, or the one picture.
struct Unfolded {
  int across, down;
};

Unfolded UnfoldedOf(const quorvane::TextureResult& texture) {
  if (texture.target == GL_TEXTURE_CUBE_MAP) return {4, 3};
  if (texture.target == GL_TEXTURE_CUBE_MAP_ARRAY) return {4 * texture.layers, 3};
  if (texture.target == GL_TEXTURE_2D_ARRAY) return {texture.layers, 1};
  return {1, 1};
}

// A quad whose corners, counter-clockwise from the bottom left, take the
// texture coordinates `at(u, v)`, u rightwards and v upwards in 0 to 1.
template <typename Coordinates>
void TexturedQuad(float x, float y, float w, float h, const Coordinates& at) {
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  glBegin(GL_QUADS);
  for (const auto& corner : kCorners) {
    at(corner[0], corner[1]);
    glVertex2f(x + corner[0] * w, y + corner[1] * h);
  }
  glEnd();
}

// Cube faces in the GL's order (+X, -X, +Y, -Y, +Z, -Z): where each stands
// in the cross, column and row from the top left, and the directions it
// samples, centre + (2u - 1) right + (2v - 1) up, so that neighbouring faces
// meet at the edge they share.
struct CubeFace {
  int column, row;
  float centre[3], right[3], up[3];
};

constexpr CubeFace kCubeFaces[] = {
    {2, 1, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {0, 1, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {1, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {1, 2, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {1, 1, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {3, 1, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
};

// A fragment program of `source` that samples texture unit 0 at the
// texture coordinates; 0 where the GL or GLUT cannot give one.
GLuint FragmentProgram(const char* source) {
#ifdef FREEGLUT
  auto create = reinterpret_cast<PFNGLCREATESHADERPROC>(glutGetProcAddress("glCreateShader"));
  auto give = reinterpret_cast<PFNGLSHADERSOURCEPROC>(glutGetProcAddress("glShaderSource"));
  auto compile = reinterpret_cast<PFNGLCOMPILESHADERPROC>(glutGetProcAddress("glCompileShader"));
  auto createProgram =
      reinterpret_cast<PFNGLCREATEPROGRAMPROC>(glutGetProcAddress("glCreateProgram"));
  auto attach = reinterpret_cast<PFNGLATTACHSHADERPROC>(glutGetProcAddress("glAttachShader"));
  auto link = reinterpret_cast<PFNGLLINKPROGRAMPROC>(glutGetProcAddress("glLinkProgram"));
  auto status = reinterpret_cast<PFNGLGETPROGRAMIVPROC>(glutGetProcAddress("glGetProgramiv"));
  if (!create || !give || !compile || !createProgram || !attach || !link || !status) return 0;
  GLuint shader = create(GL_FRAGMENT_SHADER);
  give(shader, 1, &source, nullptr);
  compile(shader);
  GLuint made = createProgram();
  attach(made, shader);
  link(made);
  GLint linked = GL_FALSE;
  status(made, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE ? made : 0;
#else
  (void)source;
  return 0;
#endif
}

// The programs for the targets fixed-function texturing lacks, made once:
// an array's layer is the third texture coordinate, a cube map array's the
// fourth.
GLuint ProgramFor(GLenum target) {
  static GLuint layers = FragmentProgram(
      "#version 130\n"
      "uniform sampler2DArray layers;\n"
      "void main() { gl_FragColor = texture(layers, gl_TexCoord[0].stp); }\n");
  static GLuint cubes = FragmentProgram(
      "#version 400 compatibility\n"
      "uniform samplerCubeArray cubes;\n"
      "void main() { gl_FragColor = texture(cubes, gl_TexCoord[0]); }\n");
  return target == GL_TEXTURE_2D_ARRAY ? layers : cubes;
}

void UseProgram(GLuint program) {
#ifdef FREEGLUT
  static auto use = reinterpret_cast<PFNGLUSEPROGRAMPROC>(glutGetProcAddress("glUseProgram"));
  if (use) use(program);
#else
  (void)program;
#endif
}

// A cube's six faces as a cross at (x, y), each face w x h; a cube map
// array's cube `layer`, else -1. A cube map's faces are their top row
// first, v running as the face's.
void DrawCross(float x, float y, float w, float h, bool topFirst, int layer) {
  for (const CubeFace& face : kCubeFaces) {
    TexturedQuad(x + static_cast<float>(face.column) * w, y + static_cast<float>(2 - face.row) * h,
                 w, h, [&](float u, float v) {
                   float across = 2 * u - 1, up = topFirst ? 2 * v - 1 : 1 - 2 * v;
                   float d[3];
                   for (int axis = 0; axis < 3; ++axis)
                     d[axis] = face.centre[axis] + across * face.right[axis] + up * face.up[axis];
                   if (layer < 0)
                     glTexCoord3f(d[0], d[1], d[2]);
                   else
                     glTexCoord4f(d[0], d[1], d[2], static_cast<float>(layer));
                 });
  }
}

// The texture drawn at (x, y) with each of its images w x h, upright: a
// texture whose first row is the picture's top is sampled from t = 1 down.
void DrawTexture(const quorvane::TextureResult& texture, float x, float y, float w, float h) {
  bool topFirst = texture.rows == quorvane::TextureRows::kTopFirst;
  auto upright = [&](float v) { return topFirst ? 1 - v : v; };
  glColor3f(1, 1, 1);
  glBindTexture(texture.target, texture.texture);
  if (texture.target == GL_TEXTURE_CUBE_MAP) {
    glEnable(GL_TEXTURE_CUBE_MAP);
    DrawCross(x, y, w, h, topFirst, -1);
    glDisable(GL_TEXTURE_CUBE_MAP);
  } else if (texture.target == GL_TEXTURE_CUBE_MAP_ARRAY) {
    UseProgram(ProgramFor(texture.target));
    for (int layer = 0; layer < texture.layers; ++layer)
      DrawCross(x + static_cast<float>(4 * layer) * w, y, w, h, topFirst, layer);
    UseProgram(0);
  } else if (texture.target == GL_TEXTURE_2D_ARRAY) {
    UseProgram(ProgramFor(texture.target));
    for (int layer = 0; layer < texture.layers; ++layer)
      TexturedQuad(x + static_cast<float>(layer) * w, y, w, h, [&](float u, float v) {
        glTexCoord3f(u, upright(v), static_cast<float>(layer));
      });
    UseProgram(0);
  } else {
    glEnable(GL_TEXTURE_2D);
    TexturedQuad(x, y, w, h, [&](float u, float v) { glTexCoord2f(u, upright(v)); });
    glDisable(GL_TEXTURE_2D);
  }
  glBindTexture(texture.target, 0);
}

// With nothing requested this is 0 < 0, so an empty folder counts as finished.
bool Loading() { return g_viewer.shown.size() + g_viewer.failed < g_viewer.requested; }

void SetTitle() {
  std::string title = "Quorvane Viewer - ";
  // The 1 added names the picture being waited for: 3 shown and 1 failed of 10 reads "loading 5 of
  // 10". Loading() being true keeps it within the total.
  if (Loading())
    title += "loading " + std::to_string(g_viewer.shown.size() + g_viewer.failed + 1) + " of " +
             std::to_string(g_viewer.requested);
  else
    title += std::to_string(g_viewer.shown.size()) + " loaded, " + std::to_string(g_viewer.failed) +
             " failed";
  glutSetWindowTitle(title.c_str());
}

void DrawProgress() {
  float w = static_cast<float>(g_viewer.width), h = static_cast<float>(g_viewer.height);
  float done = g_viewer.requested ? static_cast<float>(g_viewer.shown.size() + g_viewer.failed) /
                                        static_cast<float>(g_viewer.requested)
                                  : 1;
  float x0 = w * 0.15f, x1 = w * 0.85f, y0 = h * 0.47f, y1 = h * 0.53f;
  glColor3f(0.2f, 0.5f, 0.9f);
  Rectangle(GL_QUADS, x0, y0, x0 + (x1 - x0) * done, y1);
  glColor3f(0.9f, 0.9f, 0.9f);
  Rectangle(GL_LINE_LOOP, x0, y0, x1, y1);
  Text(x0, y1 + 12,
       "Loading " + std::to_string(g_viewer.shown.size() + g_viewer.failed) + " of " +
           std::to_string(g_viewer.requested) + " pictures...");
  if (!g_viewer.streaming.empty()) Text(x0, y0 - 20, g_viewer.streaming);
}

// "still streaming: big.tga (9 of 13 levels), ...", or empty.
std::string StreamingLine() {
  std::string line;
  for (const quorvane::StreamingLoad& load : quorvane::StreamingLoads(g_viewer.loader)) {
    line += line.empty() ? "still streaming: " : ", ";
    line += std::filesystem::path(load.name).filename().string() + " (" +
            std::to_string(load.levelsSent) + " of " + std::to_string(load.levels) + " levels)";
  }
  return line;
}

void DrawGrid() {
  float cellW = static_cast<float>(g_viewer.width) / kColumns;
  float cellH = (static_cast<float>(g_viewer.height) - kFooter) / kRows;
  size_t page = g_viewer.selected / (kColumns * kRows) * (kColumns * kRows);
  for (size_t i = page; i < g_viewer.shown.size() && i < page + kColumns * kRows; ++i) {
    const Shown& picture = g_viewer.shown[i];
    int column = static_cast<int>(i - page) % kColumns, row = static_cast<int>(i - page) / kColumns;
    float x = static_cast<float>(column) * cellW;
    float top = static_cast<float>(g_viewer.height) - static_cast<float>(row) * cellH;
    // The picture fitted into the cell above its three lines of text.
    float boxW = cellW - 16, boxH = cellH - 64;
    Unfolded unfolded = UnfoldedOf(picture.result);
    float across = static_cast<float>(picture.result.width * unfolded.across);
    float down = static_cast<float>(picture.result.height * unfolded.down);
    float scale = std::min(boxW / across, boxH / down);
    float px = x + (cellW - across * scale) / 2, py = top - 8 - boxH + (boxH - down * scale) / 2;
    DrawTexture(picture.result, px, py, static_cast<float>(picture.result.width) * scale,
                static_cast<float>(picture.result.height) * scale);
    if (i == g_viewer.selected) {
      glColor3f(1, 0.8f, 0.1f);
      Rectangle(GL_LINE_LOOP, x + 3, top - cellH + 3, x + cellW - 3, top - 3);
    }
    glColor3f(0.9f, 0.9f, 0.9f);
    float line = top - cellH + 40;
    Text(x + 8, line, std::filesystem::path(picture.name).filename().string());
    Text(x + 8, line - 14,
         std::to_string(picture.result.width) + " x " + std::to_string(picture.result.height));
    Text(x + 8, line - 28, quorvane::TextureFormatName(picture.result.internalFormat));
  }
  glColor3f(0.6f, 0.6f, 0.6f);
  Text(8, 8,
       std::string("arrows: move   f: ") + (g_viewer.nearest ? "nearest" : "linear") +
           " filtering   m: " + kFilterNames[g_viewer.filter] + " mipmaps" +
           (g_viewer.bc7 ? "   BC7 blocks" : "") + "   q: quit");
}

// The projection is rebuilt for each frame so that one unit is one pixel with the origin at the
// bottom left, which the layout code relies on.
void DrawWindow() {
  glClearColor(0.12f, 0.12f, 0.14f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, g_viewer.width, 0, g_viewer.height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (Loading())
    DrawProgress();
  else
    DrawGrid();
  glutSwapBuffers();
}

void Resized(int width, int height) {
  // At least 1, since glOrtho rejects a range of zero width or height.
  g_viewer.width = std::max(width, 1);
  g_viewer.height = std::max(height, 1);
  glViewport(0, 0, g_viewer.width, g_viewer.height);
}

// Each frame: what is ready uploaded within the budget.
void Idle() {
  bool wasLoading = Loading();
  for (quorvane::FinishedLoad& done : quorvane::UploadReadyTextures(g_viewer.loader, kBudget)) {
    if (done.result.status == quorvane::TextureStatus::kOk) {
      g_viewer.shown.push_back({done.name, done.result});
    } else {
      ++g_viewer.failed;
      fprintf(stderr, "%s\n", done.result.message.c_str());
    }
  }
  std::sort(g_viewer.shown.begin(), g_viewer.shown.end(),
            [](const Shown& a, const Shown& b) { return a.name < b.name; });
  SetTitle();
  std::string streaming = StreamingLine();
  if (streaming != g_viewer.streaming && !streaming.empty()) printf("%s\n", streaming.c_str());
  g_viewer.streaming = streaming;
  if (wasLoading && !Loading()) {
    glutIdleFunc(nullptr);
    printf("%zu loaded, %zu failed\n", g_viewer.shown.size(), g_viewer.failed);
    fflush(stdout);
  }
  glutPostRedisplay();
}

void SwitchFilter() {
  g_viewer.nearest = !g_viewer.nearest;
  for (const Shown& picture : g_viewer.shown) {
    bool mipmaps = picture.result.levels > 1;
    GLenum target = picture.result.target;
    glBindTexture(target, picture.result.texture);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, g_viewer.nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                    g_viewer.nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                                     : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
    glBindTexture(target, 0);
  }
}

// Every picture requested again with the options of the moment; those shown
// are released.
void RequestAll() {
  for (const Shown& picture : g_viewer.shown) quorvane::ReleaseTexture(picture.result.texture);
  g_viewer.shown.clear();
  g_viewer.failed = 0;
  quorvane::TextureOptions options = {.mipmaps = true,
                                      .mipmapOptions = {.filter = kFilters[g_viewer.filter]},
                                      .filter = g_viewer.nearest
                                                    ? quorvane::TextureFilter::kNearest
                                                    : quorvane::TextureFilter::kLinear};
  if (g_viewer.bc7) {
    options.compression = quorvane::TextureCompression::kEncoderFast;
    options.encoderFormat = quorvane::BlockFormat::kBC7;
  }
  for (const std::string& name : g_viewer.names)
    quorvane::RequestTexture(g_viewer.loader, name.c_str(), options);
  g_viewer.requested = g_viewer.names.size();
  SetTitle();
  if (g_viewer.names.empty()) {
    printf("0 loaded, 0 failed\n");
    fflush(stdout);
  } else {
    glutIdleFunc(Idle);
  }
}

// The next mipmap filter, once every picture has arrived.
void SwitchMipmapFilter() {
  if (Loading()) return;
  g_viewer.filter = (g_viewer.filter + 1) % std::size(kFilters);
  printf("mipmaps: %s\n", kFilterNames[g_viewer.filter]);
  fflush(stdout);
  RequestAll();
}

void Keys(unsigned char key, int, int) {
  if (key == 'q' || key == 27) exit(0);
  if (key == 'f') SwitchFilter();
  if (key == 'm') SwitchMipmapFilter();
  glutPostRedisplay();
}

void SpecialKeys(int key, int, int) {
  // With no pictures, last would be -1 and std::clamp would get its bounds reversed.
  if (g_viewer.shown.empty()) return;
  long last = static_cast<long>(g_viewer.shown.size()) - 1;
  // Signed, so that moving left from 0 gives -1 and clamps to 0 instead of wrapping to a huge
  // index. With 11 pictures, down from 9 gives 13, clamped to 10.
  long at = static_cast<long>(g_viewer.selected);
  switch (key) {
    case GLUT_KEY_LEFT:
      --at;
      break;
    case GLUT_KEY_RIGHT:
      ++at;
      break;
    case GLUT_KEY_UP:
      at -= kColumns;
      break;
    case GLUT_KEY_DOWN:
      at += kColumns;
      break;
  }
  g_viewer.selected = static_cast<size_t>(std::clamp(at, 0L, last));
  glutPostRedisplay();
}

// The command line, read before GLUT opens the display, so that --help and
// bad usage need none: --help, or --bc7 and the FOLDER among GLUT's own
// options (-display DISPLAY, -geometry WxH+X+Y, -iconic, -direct,
// -indirect, -gldebug, -sync), which glutInit takes out later.
enum class Command { kRun, kHelp, kBadUsage };

Command ParseArguments(int argc, char** argv, const char** folder, bool* bc7) {
  static const std::string_view kGlutWithValue[] = {"-display", "-geometry"};
  static const std::string_view kGlutFlags[] = {"-iconic", "-direct", "-indirect", "-gldebug",
                                                "-sync"};
  *folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return Command::kHelp;
    if (argument == "--bc7") {
      *bc7 = true;
    } else if (std::ranges::find(kGlutWithValue, argument) != std::end(kGlutWithValue)) {
      ++i;
    } else if (std::ranges::find(kGlutFlags, argument) == std::end(kGlutFlags)) {
      if (argument.starts_with('-') || *folder) return Command::kBadUsage;
      *folder = argv[i];
    }
  }
  return *folder && std::filesystem::is_directory(*folder) ? Command::kRun : Command::kBadUsage;
}

// At exit, the window's context may be gone already: the loader makes no GL
// call, and the release deletes only while a context is current.
void Stop() {
  quorvane::StopBackgroundLoader(g_viewer.loader);
  quorvane::ReleaseAllTextures();
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = nullptr;
  Command command = ParseArguments(argc, argv, &folder, &g_viewer.bc7);
  if (command != Command::kRun) {
    fprintf(command == Command::kHelp ? stdout : stderr,
            "usage: %s [--help] [--bc7] FOLDER   (shows the folder's %s pictures)\n", argv[0],
            FormatNames().c_str());
    return command == Command::kHelp ? 0 : 2;
  }
  glutInit(&argc, argv);
  std::vector<std::string>& names = g_viewer.names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && IsPictureName(entry.path())) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
#ifdef GLUT_ACTION_ON_WINDOW_CLOSE
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
#endif
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowSize(g_viewer.width, g_viewer.height);
  glutCreateWindow("Quorvane Viewer");
  glutDisplayFunc(DrawWindow);
  glutReshapeFunc(Resized);
  glutKeyboardFunc(Keys);
  glutSpecialFunc(SpecialKeys);
  g_viewer.loader = quorvane::StartBackgroundLoader();
  if (!g_viewer.loader) {
    fprintf(stderr, "%s: cannot start the loader's threads\n", argv[0]);
    return 1;
  }
  atexit(Stop);
  RequestAll();
  glutMainLoop();
  return 0;
}
