#include <quorvane/BackgroundLoader.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageReader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "GlContext.h"
#include "GlUpload.h"
#include "TextureCache.h"
#include "TexturePreparation.h"

namespace quorvane {

namespace {

// One load, which every request of its name, source and options shares.
// The name, source, options and bytes are fixed when it is made; the rest
// is changed under the loader's lock.
struct BackgroundJob {
  enum class Stage { kQueued, kPreparing, kReady, kUploading, kStreaming };

  std::string name;
  bool fromMemory = false;
  TextureOptions options;
  std::vector<unsigned char> bytes;  // a memory request's copy, until prepared
  uint64_t releases = 0;             // ReleaseCount() when it was asked for
  Stage stage = Stage::kQueued;
  bool refused = false;             // failed when asked for: `prepared` says why
  bool cached = false;              // cached when asked for: the cache is looked in first
  std::vector<LoadTicket> tickets;  // the requests waiting for it, never none
  TextureResult prepared;           // kOk, or the failure
  std::unique_ptr<detail::PreparedTexture> levels;
  detail::FileStamp stamp;
  // Set when no request wants it any more: the worker stops at its next stage.
  std::atomic<bool> cancelled{false};
  detail::StreamedUpload upload;  // the GL thread's alone
  // What of `upload` may be drawn, as StreamingLoads tells it.
  unsigned int drawable = 0;
  int levelsDrawable = 0;
};

}  // namespace

struct BackgroundLoader {
  using Job = std::shared_ptr<BackgroundJob>;

  detail::PreparationLimits limits;
  bool hadContext = false;
  mutable std::mutex lock;
  std::condition_variable queued;
  bool stopping = false;
  LoadTicket lastTicket = 0;
  std::vector<Job> joinable;  // the jobs a new request may share
  std::deque<Job> toPrepare;
  std::deque<Job> ready;
  std::deque<Job> streaming;  // partly uploaded, the one to go on with first
  // Cancelled while partly uploaded: the GL thread deletes their textures.
  std::vector<Job> abandoned;
  std::map<LoadTicket, Job> waiting;
  // How each ended ticket ended, at ticket - 1: a byte a ticket, where a
  // map's node a ticket grew a long-running program by tens of bytes each.
  std::vector<LoadState> ended;
  // Uploaded levels, which a worker frees: unmapping their pages takes
  // milliseconds that would be the GL thread's frame.
  std::vector<std::unique_ptr<detail::PreparedTexture>> uploaded;
  // The requests cancelled since UploadReadyTextures last returned, which
  // it returns next.
  std::vector<FinishedLoad> cancelled;
  // ReleaseCount() when the requests asked for before it were last cancelled.
  uint64_t releasesCancelled = 0;
  // The GL thread's alone: what an allocation of storage larger than a
  // piece cost it a byte, of late (0 before the first), and the job whose
  // allocation did not fit what was left of the last call's budget, which
  // goes first in the next.
  double allocationNanosecondsPerByte = 0;
  Job deferred;
  std::vector<std::thread> workers;
};

namespace {

using Job = BackgroundLoader::Job;
using Stage = BackgroundJob::Stage;

template <typename Items, typename Item>
void Erase(Items& items, const Item& item) {
  items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

void Prepare(BackgroundJob& job, detail::PreparationLimits limits) {
  limits.cancelled = &job.cancelled;
  auto levels = std::make_unique<detail::PreparedTexture>();
  try {
    if (job.fromMemory) {
      job.prepared = detail::PrepareFromMemory(job.bytes.data(), job.bytes.size(), job.name.c_str(),
                                               job.options, limits, *levels);
    } else {
      // Before the read: a file written during it counts as changed.
      job.stamp = detail::StampOf(job.name.c_str());
      job.prepared = detail::PrepareFile(job.name.c_str(), job.options, limits, *levels);
    }
  } catch (const std::bad_alloc&) {
    job.prepared = detail::Failure(TextureStatus::kOutOfMemory, job.name.c_str(), "out of memory");
  }
  if (job.prepared.status == TextureStatus::kOk) job.levels = std::move(levels);
  std::vector<unsigned char>().swap(job.bytes);
}

// A worker yields to the GL thread, whose frame would otherwise wait for
// a core while every worker keeps one busy.
void LowerPriority() {
#ifdef __linux__
  auto thread = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + 10);
#endif
}

void Work(BackgroundLoader& loader) {
  LowerPriority();
  for (;;) {
    Job job;
    std::vector<std::unique_ptr<detail::PreparedTexture>> uploaded;
    {
      std::unique_lock<std::mutex> locked(loader.lock);
      loader.queued.wait(locked, [&] {
        return loader.stopping || !loader.toPrepare.empty() || !loader.uploaded.empty();
      });
      if (loader.stopping) return;
      uploaded.swap(loader.uploaded);
      if (!loader.toPrepare.empty()) {
        job = loader.toPrepare.front();
        loader.toPrepare.pop_front();
        job->stage = Stage::kPreparing;
      }
    }
    uploaded.clear();
    if (!job) continue;
    // A load asked for before a release would make nothing after it.
    if (job->releases == detail::ReleaseCount()) Prepare(*job, loader.limits);
    std::lock_guard<std::mutex> locked(loader.lock);
    if (job->tickets.empty()) {
      Erase(loader.joinable, job);  // every request cancelled meanwhile
      continue;
    }
    job->stage = Stage::kReady;
    loader.ready.push_back(job);
  }
}

LoadTicket Request(BackgroundLoader* loader, const char* name, bool fromMemory,
                   std::vector<unsigned char> bytes, const TextureOptions& asked) {
  if (!loader) return 0;
  TextureOptions options = detail::WithLastingFormat(asked);
  std::lock_guard<std::mutex> locked(loader->lock);
  uint64_t releases = detail::ReleaseCount();
  Job job;
  for (const Job& pending : loader->joinable) {
    if (name && pending->name == name && pending->fromMemory == fromMemory &&
        pending->options == options && pending->releases == releases) {
      job = pending;
      break;
    }
  }
  if (!job) {
    job = std::make_shared<BackgroundJob>();
    job->name = name ? name : "(null)";
    job->fromMemory = fromMemory;
    job->options = options;
    job->releases = releases;
    job->refused = true;
    if (!name) {
      job->prepared = detail::Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
    } else if (!detail::RefusedUnread(name, options, loader->hadContext, job->prepared)) {
      job->refused = false;
      job->cached = detail::IsCached(name, fromMemory, options);
      job->bytes = std::move(bytes);
    }
    if (job->refused || job->cached) {
      job->stage = Stage::kReady;
      loader->ready.push_back(job);
    } else {
      loader->toPrepare.push_back(job);
      loader->queued.notify_one();
    }
    if (!job->refused) loader->joinable.push_back(job);
  }
  LoadTicket ticket = ++loader->lastTicket;
  job->tickets.push_back(ticket);
  loader->waiting[ticket] = job;
  return ticket;
}

// Under the loader's lock.
void RecordEnd(BackgroundLoader& loader, LoadTicket ticket, LoadState end) {
  if (loader.ended.size() < ticket) loader.ended.resize(ticket, LoadState::kUnknown);
  loader.ended[ticket - 1] = end;
}

bool NeedsUpload(const BackgroundJob& job) {
  return !job.refused && !job.cached && job.prepared.status == TextureStatus::kOk;
}

// Under the loader's lock: the request ends cancelled, to be returned so by
// the next UploadReadyTextures. Its load is dropped (into `dropped`, to be
// freed once the lock is let go) where no other request shares it; a worker
// that is on it drops it when done.
void Cancel(BackgroundLoader& loader, std::map<LoadTicket, Job>::iterator waiting,
            const char* reason, std::vector<Job>& dropped) {
  LoadTicket ticket = waiting->first;
  Job job = waiting->second;
  loader.waiting.erase(waiting);
  Erase(job->tickets, ticket);
  RecordEnd(loader, ticket, LoadState::kCancelled);
  loader.cancelled.push_back(FinishedLoad{
      ticket, job->name, detail::Failure(TextureStatus::kCancelled, job->name.c_str(), reason)});
  if (!job->tickets.empty()) return;
  // A worker on it stops, so no new request may share it.
  job->cancelled = true;
  Erase(loader.joinable, job);
  if (job->stage != Stage::kPreparing) {
    Erase(loader.toPrepare, job);
    Erase(loader.ready, job);
    Erase(loader.streaming, job);
    if (job->stage == Stage::kStreaming) {
      loader.abandoned.push_back(job);
      loader.uploaded.push_back(std::move(job->levels));
      loader.queued.notify_one();
    } else {
      dropped.push_back(job);
    }
  }
}

// Whether ReleaseAllTextures has run since the load was asked for, which
// cancelled its requests.
bool Released(const BackgroundJob& job) { return job.releases != detail::ReleaseCount(); }

// Under the loader's lock: every request asked for before the last
// ReleaseAllTextures cancelled, once after each release.
void CancelReleased(BackgroundLoader& loader, std::vector<Job>& dropped) {
  uint64_t releases = detail::ReleaseCount();
  if (loader.releasesCancelled == releases) return;
  loader.releasesCancelled = releases;
  for (auto waiting = loader.waiting.begin(); waiting != loader.waiting.end();) {
    auto next = std::next(waiting);
    if (Released(*waiting->second))
      Cancel(loader, waiting, "cancelled, as the textures were released", dropped);
    waiting = next;
  }
}

// Under the loader's lock: the job's requests end with `result`, each
// reported. Its levels go to a worker to be freed.
void Report(BackgroundLoader& loader, const Job& job, const TextureResult& result,
            std::vector<FinishedLoad>& finished) {
  Erase(loader.joinable, job);
  if (job->levels) {
    loader.uploaded.push_back(std::move(job->levels));
    loader.queued.notify_one();
  }
  LoadState end = result.status == TextureStatus::kOk ? LoadState::kDone : LoadState::kFailed;
  for (LoadTicket ticket : job->tickets) {
    loader.waiting.erase(ticket);
    RecordEnd(loader, ticket, end);
    finished.push_back(FinishedLoad{ticket, job->name, result});
  }
}

detail::Storage StorageOf(const BackgroundJob& job) {
  return job.fromMemory ? detail::Storage::kImmutableWhereOffered : detail::Storage::kRespecifiable;
}

// What an allocation of `bytes` begun at `started` cost a byte: the
// estimate follows a dearer one at once and a cheaper one slowly, as the
// machine's load comes and goes.
void Learn(BackgroundLoader& loader, size_t bytes, std::chrono::steady_clock::time_point started) {
  double cost =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(bytes);
  loader.allocationNanosecondsPerByte = std::max(cost, loader.allocationNanosecondsPerByte * 0.75);
}

// Under the loader's lock, on the GL thread: what the next piece of the
// job's upload is expected to take for its allocation; unknown, for one
// larger than a piece before any was timed.
std::chrono::nanoseconds AllocationCost(const BackgroundLoader& loader, const BackgroundJob& job) {
  if (!NeedsUpload(job)) return {};
  size_t bytes = detail::NextAllocation(*job.levels, job.upload, StorageOf(job));
  if (bytes <= detail::kPieceBytes) return {};
  if (loader.allocationNanosecondsPerByte == 0) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(
      static_cast<int64_t>(loader.allocationNanosecondsPerByte * static_cast<double>(bytes)));
}

// What a job taken for the GL thread comes to: one piece of its upload,
// or for each of its tickets its end. Returns whether it uploaded. A job
// found cached when asked for and released since goes back to the
// workers.
bool Finish(BackgroundLoader& loader, const Job& job, std::vector<FinishedLoad>& finished) {
  const char* name = job->name.c_str();
  TextureResult result;
  bool uploaded = false;
  if (job->refused) {
    result = job->prepared;
  } else if (const TextureResult* cached =
                 detail::FindCached(name, job->fromMemory, job->options)) {
    result = *cached;
  } else if (job->cached) {
    std::lock_guard<std::mutex> locked(loader.lock);
    job->cached = false;
    job->stage = Stage::kQueued;
    loader.toPrepare.push_back(job);
    loader.queued.notify_one();
    return false;
  } else if (job->prepared.status != TextureStatus::kOk) {
    result = job->prepared;
  } else {
    bool begun = job->upload.texture != 0;
    size_t allocating = detail::NextAllocation(*job->levels, job->upload, StorageOf(*job));
    auto started = std::chrono::steady_clock::now();
    try {
      detail::UploadPiece(*job->levels, name, job->options, 0, StorageOf(*job), detail::kPieceBytes,
                          job->upload);
      if (allocating > detail::kPieceBytes) Learn(loader, allocating, started);
      if (job->upload.done)
        result =
            detail::Remember(name, job->fromMemory, job->options, job->upload.result, job->stamp);
    } catch (const std::bad_alloc&) {
      detail::AbandonUpload(job->upload);
      job->upload.done = true;
      result = detail::Failure(TextureStatus::kOutOfMemory, name, "out of memory");
    }
    if (!job->upload.done) {
      std::lock_guard<std::mutex> locked(loader.lock);
      job->stage = Stage::kStreaming;
      job->levelsDrawable = job->upload.levelsSent;
      job->drawable = job->levelsDrawable > 0 ? job->upload.texture : 0;
      // The one begun goes on first; one new is drawable once every other is.
      if (begun)
        loader.streaming.push_front(job);
      else
        loader.streaming.push_back(job);
      return true;
    }
    uploaded = true;
  }
  std::vector<FinishedLoad> ended;
  {
    std::lock_guard<std::mutex> locked(loader.lock);
    Report(loader, job, result, ended);
  }
  // The first ticket's user is counted; each other ticket counts one more.
  if (result.status == TextureStatus::kOk)
    for (size_t i = 1; i < ended.size(); ++i)
      detail::FindCached(name, job->fromMemory, job->options);
  finished.insert(finished.end(), std::make_move_iterator(ended.begin()),
                  std::make_move_iterator(ended.end()));
  return uploaded;
}

}  // namespace

BackgroundLoader* StartBackgroundLoader(const BackgroundLoaderOptions& options) {
  auto* loader = new (std::nothrow) BackgroundLoader;
  if (!loader) return nullptr;
  loader->hadContext = detail::HasCurrentContext();
  loader->releasesCancelled = detail::ReleaseCount();
  if (loader->hadContext) loader->limits = detail::LimitsOfCurrentGl(1);
  int threads = options.threads > 0 ? options.threads : UsableCores();
  try {
    for (int i = 0; i < threads; ++i) loader->workers.emplace_back(Work, std::ref(*loader));
  } catch (...) {
    StopBackgroundLoader(loader);
    return nullptr;
  }
  return loader;
}

void StopBackgroundLoader(BackgroundLoader* loader) {
  if (!loader) return;
  {
    std::lock_guard<std::mutex> locked(loader->lock);
    loader->stopping = true;
    for (auto& [ticket, job] : loader->waiting) job->cancelled = true;
  }
  loader->queued.notify_all();
  for (std::thread& worker : loader->workers) worker.join();
  delete loader;
}

LoadTicket RequestTexture(BackgroundLoader* loader, const char* path,
                          const TextureOptions& options) {
  return Request(loader, path, false, {}, options);
}

LoadTicket RequestTextureFromMemory(BackgroundLoader* loader, const unsigned char* data,
                                    size_t size, const char* name, const TextureOptions& options) {
  std::vector<unsigned char> bytes;
  if (data) bytes.assign(data, data + size);
  return Request(loader, name, true, std::move(bytes), options);
}

LoadState LoadStateOf(const BackgroundLoader* loader, LoadTicket ticket) {
  if (!loader) return LoadState::kUnknown;
  std::lock_guard<std::mutex> locked(loader->lock);
  auto waiting = loader->waiting.find(ticket);
  if (waiting != loader->waiting.end()) {
    if (Released(*waiting->second)) return LoadState::kCancelled;
    switch (waiting->second->stage) {
      case Stage::kQueued:
        return LoadState::kQueued;
      case Stage::kPreparing:
        return LoadState::kPreparing;
      case Stage::kStreaming:
        return LoadState::kStreaming;
      default:
        return waiting->second->levelsDrawable > 0 ? LoadState::kStreaming : LoadState::kReady;
    }
  }
  return ticket >= 1 && ticket <= loader->ended.size() ? loader->ended[ticket - 1]
                                                       : LoadState::kUnknown;
}

bool CancelLoad(BackgroundLoader* loader, LoadTicket ticket) {
  if (!loader) return false;
  std::vector<Job> dropped;  // freed once the lock is let go
  std::lock_guard<std::mutex> locked(loader->lock);
  auto waiting = loader->waiting.find(ticket);
  if (waiting == loader->waiting.end() || waiting->second->stage == Stage::kUploading ||
      Released(*waiting->second))
    return false;
  Cancel(*loader, waiting, "cancelled", dropped);
  return true;
}

std::vector<FinishedLoad> UploadReadyTextures(BackgroundLoader* loader,
                                              std::chrono::microseconds budget) {
  std::vector<FinishedLoad> finished;
  if (!loader || !detail::HasCurrentContext()) return finished;
  auto start = std::chrono::steady_clock::now();
  std::vector<Job> abandoned;
  {
    std::vector<Job> dropped;  // freed once the lock is let go
    std::lock_guard<std::mutex> locked(loader->lock);
    CancelReleased(*loader, dropped);
    finished.swap(loader->cancelled);
    abandoned.swap(loader->abandoned);
  }
  for (const Job& job : abandoned) detail::AbandonUpload(job->upload);
  bool uploaded = false;
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> locked(loader->lock);
      // Once the budget is spent, only what needs no upload. Before that,
      // what is ready first, so that each is drawable soon; then what is
      // streaming. A piece whose allocation would not fit what is left of
      // the budget waits for the next call, which it begins.
      auto used = std::chrono::steady_clock::now() - start;
      bool spent = uploaded && used >= budget;
      auto goesNow = [&](const Job& job) {
        if (!NeedsUpload(*job)) return true;
        if (spent) return false;
        std::chrono::nanoseconds cost = AllocationCost(*loader, *job);
        if (!uploaded || cost <= budget - used) return true;
        if (!loader->deferred) loader->deferred = job;
        return false;
      };
      auto take = [&](std::deque<Job>& jobs, std::deque<Job>::iterator at) {
        job = *at;
        jobs.erase(at);
      };
      Job first = uploaded ? nullptr : std::exchange(loader->deferred, nullptr);
      auto deferredReady = std::find(loader->ready.begin(), loader->ready.end(), first);
      auto deferredStreaming = std::find(loader->streaming.begin(), loader->streaming.end(), first);
      if (first && deferredReady != loader->ready.end()) {
        take(loader->ready, deferredReady);
      } else if (first && deferredStreaming != loader->streaming.end()) {
        take(loader->streaming, deferredStreaming);
      } else if (auto next = std::find_if(loader->ready.begin(), loader->ready.end(), goesNow);
                 next != loader->ready.end()) {
        take(loader->ready, next);
      } else if (auto going =
                     std::find_if(loader->streaming.begin(), loader->streaming.end(), goesNow);
                 going != loader->streaming.end()) {
        take(loader->streaming, going);
      } else {
        break;
      }
      job->stage = Stage::kUploading;
    }
    uploaded = Finish(*loader, job, finished) || uploaded;
  }
  return finished;
}

size_t PendingLoads(const BackgroundLoader* loader) {
  if (!loader) return 0;
  std::lock_guard<std::mutex> locked(loader->lock);
  return static_cast<size_t>(std::count_if(
      loader->waiting.begin(), loader->waiting.end(),
      [](const std::pair<const LoadTicket, Job>& entry) { return !Released(*entry.second); }));
}

std::vector<StreamingLoad> StreamingLoads(const BackgroundLoader* loader) {
  std::vector<StreamingLoad> loads;
  if (!loader) return loads;
  std::lock_guard<std::mutex> locked(loader->lock);
  for (const Job& job : loader->streaming) {
    if (!job->drawable || Released(*job)) continue;
    int levels = static_cast<int>(job->levels->levels.size());
    for (LoadTicket ticket : job->tickets)
      loads.push_back(StreamingLoad{ticket, job->name, job->drawable, job->levelsDrawable, levels});
  }
  return loads;
}

const char* StatusName(LoadState state) {
  switch (state) {
    case LoadState::kUnknown:
      return "unknown";
    case LoadState::kQueued:
      return "queued";
    case LoadState::kPreparing:
      return "preparing";
    case LoadState::kReady:
      return "ready";
    case LoadState::kStreaming:
      return "streaming";
    case LoadState::kDone:
      return "done";
    case LoadState::kFailed:
      return "failed";
    case LoadState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace quorvane
