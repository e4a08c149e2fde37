// Linux: an abstract-namespace Unix socket. It needs no file and vanishes
// with the process; since any local user could connect to it, every peer's
// credentials are checked and only the same user is heard.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/instance_channel.hpp"

namespace qv::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

sockaddr_un address_of(const std::string& key, socklen_t* len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(key.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, key.data(), n);  // sun_path[0] == 0: abstract
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

class PosixInstanceChannel final : public InstanceChannel {
 public:
  PosixInstanceChannel(int listener, MessageHandler handler) : listener_(listener) {
    std::thread([fd = listener, handler = std::move(handler)] { accept_loop(fd, handler); }).detach();
  }
  ~PosixInstanceChannel() override { ::shutdown(listener_, SHUT_RDWR); }

 private:
  static void accept_loop(int listener, const MessageHandler& handler) {
    for (;;) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Fd guard(conn);
      if (!same_user(conn)) continue;
      std::string message;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(buf, static_cast<std::size_t>(n));
        if (message.size() > kMaxMessage) break;
      }
      if (message.size() <= kMaxMessage) handler(std::move(message));
    }
  }

  int listener_;
};

}  // namespace

std::expected<std::unique_ptr<InstanceChannel>, std::string> InstanceChannel::claim_or_forward(
    const std::string& key, const std::string& message, MessageHandler handler) {
  socklen_t len = 0;
  const sockaddr_un addr = address_of(key, &len);
  // Two starts at the same moment: the loser of the bind finds the winner on
  // its next connect.
  for (int attempt = 0; attempt < 5; ++attempt) {
    {
      Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (client.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        if (send_all(client.fd, message)) return std::unique_ptr<InstanceChannel>();
      }
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && ::listen(listener, 16) == 0)
      return std::unique_ptr<InstanceChannel>(new PosixInstanceChannel(listener, std::move(handler)));
    const int err = errno;
    ::close(listener);
    if (err != EADDRINUSE) return std::unexpected(std::string(std::strerror(err)));
  }
  return std::unexpected(std::string("the running instance could not be reached"));
}

}  // namespace qv::platform
