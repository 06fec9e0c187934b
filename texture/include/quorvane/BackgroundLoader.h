#ifndef QUORVANE_BACKGROUNDLOADER_H
#define QUORVANE_BACKGROUNDLOADER_H

// LoadTextureFile and LoadTextureFromMemory (TextureLoader.h) without the
// wait: a request returns at once with a ticket; worker threads read,
// decode, widen, make the mipmaps and compress; the GL thread uploads what
// is ready, within a time budget a frame, and is told of each request
// finished. The upload is from memory, as the synchronous calls make it,
// in pieces (UploadReadyTextures): Mesa's software GL would copy a
// pixel-unpack buffer on the same thread, at the same cost.
// What is made is what the synchronous calls make, byte for byte, in the
// same cache: a texture the background loader made is released with
// ReleaseTexture or ReleaseAllTextures (TextureManager.h) as theirs are.
//
// Threads. "The GL thread" is the one whose context is current and that
// makes the synchronous calls: start the loader and call
// UploadReadyTextures there. RequestTexture, RequestTextureFromMemory,
// LoadStateOf and CancelLoad may be called from any thread, from several at
// once. StopBackgroundLoader may run on any thread, once no other call on
// the loader is running, and makes no GL call.
//
// A request shares the load of an earlier one of the same name, source
// (file or memory) and options that is pending, or whose texture is cached:
// each ticket is reported with the one texture and counts one user of it.
//
// Every ticket is reported once. A request is cancelled by CancelLoad, or
// with every request made before it by ReleaseAllTextures: at that moment
// it leaves PendingLoads and its state is kCancelled; it makes no texture,
// and the next UploadReadyTextures reports it as kCancelled, without
// waiting for a worker.
//
//   quorvane::BackgroundLoader* loader = quorvane::StartBackgroundLoader();  // context current
//   quorvane::LoadTicket wall = quorvane::RequestTexture(loader, "wall.tga", {.mipmaps = true});
//   // every frame:
//   for (const quorvane::FinishedLoad& done :
//        quorvane::UploadReadyTextures(loader, std::chrono::milliseconds(4)))
//     if (done.result.status != quorvane::TextureStatus::kOk)
//       fprintf(stderr, "%s\n", done.result.message.c_str());
//   // at the end, pending requests cancelled:
//   quorvane::StopBackgroundLoader(loader);

#include <quorvane/Export.h>
#include <quorvane/TextureLoader.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct BackgroundLoaderOptions {
  // Worker threads: 0 (or less) for one per core this process may run on.
  int threads = 0;
};

// Never 0; unique within one loader.
using LoadTicket = uint64_t;

enum class LoadState : uint8_t {
  kUnknown,    // not a ticket this loader gave
  kQueued,     // waiting for a worker
  kPreparing,  // a worker is reading and preparing it
  kReady,      // prepared (or failed) on the CPU: UploadReadyTextures takes it next
  kStreaming,  // its smallest levels uploaded, drawable: StreamingLoads says which
  kDone,       // UploadReadyTextures returned it with its texture
  kFailed,     // UploadReadyTextures returned it with the reason
  kCancelled,  // by CancelLoad or ReleaseAllTextures; returned once as such
};

// One request finished, as UploadReadyTextures returns it.
struct FinishedLoad {
  LoadTicket ticket = 0;
  std::string name;      // the path, or the name the bytes came with
  TextureResult result;  // kOk with the texture, or the failure and its message
};

// A texture being uploaded over several frames, drawable meanwhile: its
// GL_TEXTURE_BASE_LEVEL is the largest level sent, and samples only the
// levels sent. Its FinishedLoad comes when the last level has arrived.
struct StreamingLoad {
  LoadTicket ticket = 0;
  std::string name;
  unsigned int texture = 0;
  int levelsSent = 0;  // the smallest ones
  int levels = 0;      // when complete
};

// The workers and the requests; opaque.
struct BackgroundLoader;

// Starts the workers and returns the loader, which the caller stops with
// StopBackgroundLoader. Call it on the GL thread with the context current:
// it reads the context's largest texture size. Started without a context,
// every request fails with kNoContext. Returns null where the threads or
// the memory cannot be had.
QUORVANE_TEXTURE_API BackgroundLoader* StartBackgroundLoader(
    const BackgroundLoaderOptions& options = {});

// Cancels every pending request and waits for the workers, each of which
// stops at the next stage of the picture it is preparing (none waits on a
// file's opening), then frees the loader and all it made that no call
// returned. Textures already returned stay in the cache. No GL call: a
// texture still streaming is left to its context, unless cancelled and
// deleted by an UploadReadyTextures first. Null is ignored.
QUORVANE_TEXTURE_API void StopBackgroundLoader(BackgroundLoader* loader);

// The picture file at `path`, as LoadTextureFile takes it: a regular file
// only, opened without a wait, so that a FIFO no one writes holds up
// neither a worker nor StopBackgroundLoader. Returns at once with the
// request's ticket. A request LoadTextureFile would refuse unread (options
// out of range, a name kByName refuses, a null one) fails without being
// read, and is reported as every failure is, by UploadReadyTextures.
QUORVANE_TEXTURE_API LoadTicket RequestTexture(BackgroundLoader* loader, const char* path,
                                               const TextureOptions& options = {});

// The `size` bytes at `data`, as LoadTextureFromMemory takes them, copied
// before the call returns, so that the caller may free them at once.
QUORVANE_TEXTURE_API LoadTicket RequestTextureFromMemory(BackgroundLoader* loader,
                                                         const unsigned char* data, size_t size,
                                                         const char* name,
                                                         const TextureOptions& options = {});

QUORVANE_TEXTURE_API LoadState LoadStateOf(const BackgroundLoader* loader, LoadTicket ticket);

// The state's name for a log line, as "queued"; "unknown" for kUnknown and
// for a value no enumerator holds.
QUORVANE_TEXTURE_API const char* StatusName(LoadState state);

// Cancels a request not yet returned nor being uploaded (a streaming one
// between two calls may be): returns true, and the next
// UploadReadyTextures returns it as kCancelled ("wall.tga: cancelled").
// Its load goes on only for other requests that share it; else what was
// made of it is freed, a partly uploaded texture deleted by that next
// call, and a worker that is on it stops at its next stage (the read,
// the widening, the mipmaps, the compression) and drops it. Returns false for a ticket finished,
// being uploaded, cancelled already (by a release too), or unknown.
QUORVANE_TEXTURE_API bool CancelLoad(BackgroundLoader* loader, LoadTicket ticket);

// On the GL thread: uploads prepared pictures in pieces (bands of rows
// of about 128 KiB; a file's texture allocated in two steps, its smallest
// level with its bytes and then every other level; a texture from memory
// allocated whole, immutable where the GL offers glTexStorage2D), one
// piece at least and more while `budget` is not spent, a piece whose
// allocation is expected to overrun what is left of it (or has not been
// timed yet) kept for the next call, which it begins; and
// returns every request finished meanwhile, each ticket once and with its
// texture complete: cancelled since the last call first (a release's as
// "wall.tga: cancelled, as the textures were released"), then uploaded or
// failed. A texture larger than a budget's pieces is spread over calls,
// its smallest level first: from the call that sends its first whole level
// it is drawable, kStreaming, and listed by StreamingLoads until it is
// reported. Pictures newly ready get their first piece before larger
// textures go on, so that each is drawable soon.
// The GL state is left as LoadTextureFile leaves it. Without a current
// context it does nothing and returns nothing.
QUORVANE_TEXTURE_API std::vector<FinishedLoad> UploadReadyTextures(
    BackgroundLoader* loader, std::chrono::microseconds budget);

// On the GL thread: each request whose texture is drawable but not yet
// complete (kStreaming), the last call's progress.
QUORVANE_TEXTURE_API std::vector<StreamingLoad> StreamingLoads(const BackgroundLoader* loader);

// The requests neither returned by UploadReadyTextures nor cancelled; a
// cancelled one counts no more from the moment of its cancelling.
QUORVANE_TEXTURE_API size_t PendingLoads(const BackgroundLoader* loader);

}  // namespace quorvane

#endif
