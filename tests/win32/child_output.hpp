#pragma once
// Reads a job-object child's output the way the shell does: the read ends
// are overlapped pipes, read through platform::PipeReader, here on an
// io_context of the reader's own so that a test can read synchronously.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "platform/pipe_reader.hpp"

namespace qv::test {

class ChildOutput {
 public:
  explicit ChildOutput(int fd) : reader_(io_.get_executor(), fd) {}

  // The next line without its "\n"; at the end of the stream, what is left.
  std::string line() {
    std::size_t newline;
    while ((newline = pending_.find('\n')) == std::string::npos && read_more()) {
    }
    if (newline == std::string::npos) return std::exchange(pending_, {});
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    return line;
  }

  // True when nothing is left and the stream has ended.
  bool ended() { return pending_.empty() && !read_more(); }

 private:
  bool read_more() {
    std::array<char, 4096> buffer;
    std::pair<std::error_code, std::size_t> result{asio::error::operation_aborted, 0};
    asio::co_spawn(io_, reader_.read_some(buffer),
                   [&result](std::exception_ptr, std::pair<std::error_code, std::size_t> r) { result = r; });
    io_.restart();
    io_.run();
    if (result.first) return false;
    pending_.append(buffer.data(), result.second);
    return true;
  }

  asio::io_context io_;
  platform::PipeReader reader_;
  std::string pending_;
};

}  // namespace qv::test
