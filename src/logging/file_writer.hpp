#pragma once
// A non-blocking writer: lines go into a bounded queue in front of one worker
// thread that writes them to a file. When the queue is full, new lines are
// dropped; a caller never waits for the disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::log {

class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  // Takes ownership of `file`; starts the worker thread.
  explicit NonBlockingWriter(std::FILE* file, std::size_t capacity = kDefaultCapacity);
  ~NonBlockingWriter();  // writes out what is queued, then stops the worker
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues one line; returns false (and drops it) when the queue is full.
  bool write(std::string line);
  // Waits until every queued line is on disk or the deadline passes.
  bool flush(std::chrono::milliseconds timeout);
  std::size_t dropped() const;

  // Test hook: while paused the worker takes nothing from the queue.
  void pause_worker_for_test(bool paused);

 private:
  void run();

  std::FILE* file_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  std::size_t in_flight_ = 0;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  bool paused_ = false;
  std::thread worker_;
};

// Keeps the writer alive; the shell holds it in its managed state.
struct WriterGuard {
  std::shared_ptr<NonBlockingWriter> writer;
};

}  // namespace qv::log
