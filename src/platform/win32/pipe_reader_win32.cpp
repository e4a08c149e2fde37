// Windows: the read end is a named pipe opened for overlapped I/O (see
// start_process with overlapped_output), so Asio can read it through the
// I/O completion port like a socket.

#include "platform/win32/win32_support.hpp"

#include <io.h>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/pipe_reader.hpp"

namespace qv::platform {
namespace {

// The descriptor's handle as one of our own, the descriptor closed: Asio
// closes what it is given, and the C runtime must not close it again.
HANDLE take_handle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  HANDLE own = INVALID_HANDLE_VALUE;
  if (handle != INVALID_HANDLE_VALUE &&
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    own = INVALID_HANDLE_VALUE;
  ::_close(fd);
  return own;
}

}  // namespace

struct PipeReader::Impl {
  asio::windows::stream_handle stream;
};

PipeReader::PipeReader(const asio::any_io_executor& executor, int fd) : impl_(new Impl{asio::windows::stream_handle(executor)}) {
  const HANDLE handle = take_handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return;  // every read then fails with "bad descriptor"
  std::error_code ec;
  impl_->stream.assign(handle, ec);
  if (ec) ::CloseHandle(handle);
}

PipeReader::~PipeReader() = default;

asio::awaitable<std::pair<std::error_code, std::size_t>> PipeReader::read_some(std::span<char> buffer) {
  if (!impl_->stream.is_open()) co_return std::pair<std::error_code, std::size_t>{asio::error::bad_descriptor, 0};
  auto [ec, n] = co_await impl_->stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
  // The writer's last handle closed: for a pipe that is the end of the data.
  if (ec == asio::error::broken_pipe) ec = asio::error::eof;
  co_return std::pair<std::error_code, std::size_t>{ec, n};
}

}  // namespace qv::platform
