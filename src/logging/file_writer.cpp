/*
 * Lines from any thread enter a bounded queue in a State guarded by one mutex, and one detached
 * worker empties that queue in batches and passes each batch to the output. The writer and the
 * worker share ownership of the State, so it lasts until both have let go of it. `wake` tells the
 * worker about new lines, pausing or stopping; `drained` tells flush() and the destructor about
 * its progress.
 */
#include "logging/file_writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv::log {
namespace {

// How long the destructor waits for the worker to write out what is queued.
constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

// Shared by the writer and its worker, so that a worker left behind by the
// destructor (stuck on a destination that takes nothing) never touches freed
// memory.
struct NonBlockingWriter::State {
  Output output;
  Limits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::string> queue;
  // The sum of the queued lines' sizes; it changes together with `queue` under the mutex and never
  // exceeds limits.bytes.
  std::size_t queued_bytes = 0;
  // Lines taken from the queue whose output call has not returned yet.
  std::size_t in_flight = 0;
  std::size_t dropped = 0;
  bool stopping = false;
  bool paused = false;
  bool finished = false;

  void run() {
    std::string batch;
    std::unique_lock lock(mutex);
    for (;;) {
      // Stopping overrides a pause, so a paused worker still wakes to finish.
      wake.wait(lock, [&] { return stopping || (!paused && !queue.empty()); });
      // Ends only on an empty queue: lines left when stopping is set go out in one more round
      // first.
      if (queue.empty() && stopping) break;
      in_flight = queue.size();
      batch.clear();
      for (auto& line : queue) batch += line;
      queue.clear();
      queued_bytes = 0;
      // The output may block for long, so it runs unlocked and write() can go on queueing
      // meanwhile.
      lock.unlock();
      output(batch);
      lock.lock();
      in_flight = 0;
      if (queue.empty()) drained.notify_all();
    }
    finished = true;
    drained.notify_all();
  }
};

NonBlockingWriter::NonBlockingWriter(std::FILE* file, std::size_t capacity)
    : NonBlockingWriter(
          [file = std::shared_ptr<std::FILE>(file, [](std::FILE* f) {
             if (f != nullptr) std::fclose(f);
           })](std::string_view batch) {
            std::fwrite(batch.data(), 1, batch.size(), file.get());
            std::fflush(file.get());
          },
          Limits{capacity}) {}

NonBlockingWriter::NonBlockingWriter(Output output, Limits limits) : state_(std::make_shared<State>()) {
  state_->output = std::move(output);
  state_->limits = limits;
  std::thread([state = state_] { state->run(); }).detach();
}

NonBlockingWriter::~NonBlockingWriter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->paused = false;
  state_->wake.notify_all();
  // Waits for `finished` and not just for an empty queue, since the last batch may still be on its
  // way out.
  state_->drained.wait_for(lock, kStopWait, [&] { return state_->finished; });
}

bool NonBlockingWriter::write(std::string line) {
  {
    std::lock_guard lock(state_->mutex);
    const auto& limits = state_->limits;
    // Lines in flight no longer count here. With a limit of 100 bytes and 90 queued, a line of 10
    // fits and one of 11 is dropped. The subtraction can't wrap, because queued_bytes stays within
    // the limit.
    if (state_->queue.size() >= limits.lines || line.size() > limits.bytes - state_->queued_bytes) {
      ++state_->dropped;
      return false;
    }
    state_->queued_bytes += line.size();
    state_->queue.push_back(std::move(line));
  }
  state_->wake.notify_one();
  return true;
}

bool NonBlockingWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // An empty queue alone would not do: the worker clears it before it writes the batch. False
  // means that the timeout passed first.
  return state_->drained.wait_for(lock, timeout, [&] { return state_->queue.empty() && state_->in_flight == 0; });
}

std::size_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void NonBlockingWriter::pause_worker_for_test(bool paused) {
  {
    std::lock_guard lock(state_->mutex);
    state_->paused = paused;
  }
  state_->wake.notify_all();
}

}  // namespace qv::log
