#ifndef QUORVANE_TEST_UNWRITTENFIFO_H
#define QUORVANE_TEST_UNWRITTENFIFO_H

// A FIFO that no one writes, at a path a test names (POSIX only). A call
// that opens it for reading the ordinary way waits for a writer for ever;
// ReturnsUnaided runs a call and, where it is still running after a long
// while, plays the writer (opens the FIFO for writing and closes it, which
// lets the reader's open return and its read end), so that the test fails
// where it would have hung.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane {

class UnwrittenFifo {
 public:
  explicit UnwrittenFifo(std::string path) : path_(std::move(path)) {
    remove(path_.c_str());
    made_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~UnwrittenFifo() { remove(path_.c_str()); }
  UnwrittenFifo(const UnwrittenFifo&) = delete;
  UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

  bool made() const { return made_; }

  // Whether `call` returned with no writer ever opening the FIFO.
  template <typename Call>
  bool ReturnsUnaided(Call call) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, rescued = false;
    std::thread writer([&] {
      std::unique_lock<std::mutex> locked(lock);
      // Far longer than any refusal takes, even under a sanitizer.
      if (ended.wait_for(locked, std::chrono::seconds(30), [&] { return done; })) return;
      rescued = true;
      while (!done) {
        locked.unlock();
        // Fails (ENXIO) until a reader has it open.
        int end = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (end >= 0) close(end);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        locked.lock();
      }
    });
    call();
    {
      std::lock_guard<std::mutex> locked(lock);
      done = true;
    }
    ended.notify_one();
    writer.join();
    return !rescued;
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace quorvane

#endif
