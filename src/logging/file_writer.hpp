#pragma once
// A non-blocking writer: lines go into a bounded queue in front of one worker
// thread that writes them out (to a file, or to the standard output). When
// the queue is full, new lines are dropped and counted; a caller never waits
// for the disk or for whoever reads the output.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace qv::log {

class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  struct Limits {
    std::size_t lines = kDefaultCapacity;
    // The queued lines' bytes together; a line that does not fit is dropped.
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
  };
  // Writes one batch of lines; runs on the worker thread only and may block
  // there for as long as the destination makes it.
  using Output = std::function<void(std::string_view batch)>;

  // Takes ownership of `file` (closed when the worker ends); starts the
  // worker thread.
  explicit NonBlockingWriter(std::FILE* file, std::size_t capacity = kDefaultCapacity);
  // Writes through `output`; starts the worker thread.
  NonBlockingWriter(Output output, Limits limits);
  // Writes out what is queued and stops the worker. A worker that the
  // destination holds up is left to finish on its own after a short wait,
  // so that a stalled reader cannot hold up the caller here either.
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues one line; returns false (and drops it) when the queue is full.
  bool write(std::string line);
  // Waits until every queued line is written or the deadline passes.
  bool flush(std::chrono::milliseconds timeout);
  // How many lines were dropped because the queue was full.
  std::size_t dropped() const;

  // Test hook: while paused the worker takes nothing from the queue.
  void pause_worker_for_test(bool paused);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Keeps the writer alive; the shell holds it in its managed state.
struct WriterGuard {
  std::shared_ptr<NonBlockingWriter> writer;
};

}  // namespace qv::log
