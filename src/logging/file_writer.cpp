#include "logging/file_writer.hpp"

namespace qv::log {

NonBlockingWriter::NonBlockingWriter(std::FILE* file, std::size_t capacity)
    : file_(file), capacity_(capacity), worker_([this] { run(); }) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    paused_ = false;
  }
  wake_.notify_all();
  worker_.join();
  std::fclose(file_);
}

bool NonBlockingWriter::write(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

bool NonBlockingWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, timeout, [&] { return queue_.empty() && in_flight_ == 0; });
}

std::size_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void NonBlockingWriter::pause_worker_for_test(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void NonBlockingWriter::run() {
  std::deque<std::string> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (!paused_ && !queue_.empty()); });
    if (queue_.empty() && stopping_) break;
    batch.swap(queue_);
    in_flight_ = batch.size();
    lock.unlock();
    for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    batch.clear();
    lock.lock();
    in_flight_ = 0;
    if (queue_.empty()) drained_.notify_all();
  }
  drained_.notify_all();
}

}  // namespace qv::log
