/*
 * Wraps a pipe's descriptor in an asio stream so that coroutines can await reads on it.
 */
#include "platform/pipe_reader.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

namespace qv::platform {

struct PipeReader::Impl {
  // Owns the descriptor and closes it when destroyed.
  asio::posix::stream_descriptor stream;
};

PipeReader::PipeReader(const asio::any_io_executor& executor, int fd)
    : impl_(new Impl{asio::posix::stream_descriptor(executor, fd)}) {}

PipeReader::~PipeReader() = default;

asio::awaitable<std::pair<std::error_code, std::size_t>> PipeReader::read_some(std::span<char> buffer) {
  // as_tuple makes errors, end of file included, come back in ec instead of being thrown.
  auto [ec, n] = co_await impl_->stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
  co_return std::pair<std::error_code, std::size_t>{ec, n};
}

}  // namespace qv::platform
