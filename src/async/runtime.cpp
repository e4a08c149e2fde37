#include "async/runtime.hpp"

#include <algorithm>

namespace qv::async {

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process ends.
  static Runtime* runtime = new Runtime(std::max(2u, std::thread::hardware_concurrency()));
  return *runtime;
}

Runtime::Runtime(unsigned workers) : work_(asio::make_work_guard(io_)) {
  if (workers == 0) return;
  // The calling thread (at start, the toolkit's) starts one worker, which
  // serves at once, and a starter thread that starts the rest beside it.
  first_ = std::thread([this] { io_.run(); });
  starter_ = std::thread([this, workers] {
    others_.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) others_.emplace_back([this] { io_.run(); });
  });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  if (!first_.joinable()) return;
  first_.join();
  // Once the starter has ended, the list of the others is complete.
  starter_.join();
  for (auto& t : others_) t.join();
}

void post(std::function<void()> fn) { asio::post(Runtime::global().executor(), std::move(fn)); }

}  // namespace qv::async
