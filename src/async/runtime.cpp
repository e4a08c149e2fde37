#include "async/runtime.hpp"

#include <algorithm>

namespace qv::async {

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process ends.
  static Runtime* runtime = new Runtime(std::max(2u, std::thread::hardware_concurrency()));
  return *runtime;
}

Runtime::Runtime(unsigned workers) : work_(asio::make_work_guard(io_)) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
}

void post(std::function<void()> fn) { asio::post(Runtime::global().executor(), std::move(fn)); }

}  // namespace qv::async
