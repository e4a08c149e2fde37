#pragma once
// Reads the parent's end of a child's output pipe without holding a thread:
// each read is an Asio operation on the caller's executor, so a coroutine
// waits for the child's next bytes and a cancelled task stops its read.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

namespace qv::platform {

class PipeReader {
 public:
  // Takes over `fd`, a read end that ChildProcess::take_stdout or
  // take_stderr handed out, and closes it when destroyed.
  PipeReader(const asio::any_io_executor& executor, int fd);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // One read of at most buffer.size() bytes: how many arrived, or the error.
  // The end of the stream is asio::error::eof on every system (Windows calls
  // it a broken pipe); a cancelled read is asio::error::operation_aborted.
  asio::awaitable<std::pair<std::error_code, std::size_t>> read_some(std::span<char> buffer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
