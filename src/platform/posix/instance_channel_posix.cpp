// POSIX: a Unix socket file in a folder that only the user can enter, with a
// lock file beside it. Whoever holds the lock is the running instance; a
// later start connects to its socket. Both sides check the other's user
// (SO_PEERCRED): the listener hears only its own user, and a start never
// sends its arguments to a listener of someone else.
//
// A start sends its message and shuts its sending side; the listener reads
// to that end, hands the message on and answers with one byte, so that a
// start knows its message was taken and not lost with an instance that was
// going away.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/instance_channel.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessage = 1 << 20;
// A running instance takes its lock a moment before it listens; a start that
// finds the lock taken tries again after this pause.
constexpr auto kReachPause = std::chrono::milliseconds(100);
// The listener's answer once it has taken a message.
constexpr char kTaken = '+';

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

std::string os_error(int error) { return std::strerror(error); }

InstanceChannelError unusable(std::string message) {
  return {InstanceChannelError::Kind::Unusable, std::move(message)};
}

// Waits until `fd` can be read or `deadline` passes.
bool readable_before(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The whole message of one start, read to the end of its sending side. A
// peer that sends nothing, or trickles, is dropped once `deadline` passes,
// so it cannot keep later starts from being heard.
std::optional<std::string> receive_message(int fd, Clock::time_point deadline) {
  std::string message;
  char buf[4096];
  for (;;) {
    if (!readable_before(fd, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return message;
    if (n < 0) return std::nullopt;
    message.append(buf, static_cast<std::size_t>(n));
    if (message.size() > kMaxMessage) return std::nullopt;
  }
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

// The user at the other end of a connected socket, as the system saw it when
// that end connected or listened.
std::expected<uid_t, std::string> peer_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(os_error(errno));
  return cred.uid;
}

// The folder of the application's channels, made if missing. It must be a
// folder (a link is refused: it could lead into another user's folder), owned
// by this user and closed to everyone else; anything planted in a shared
// temporary folder under its name fails one of these checks.
std::expected<void, std::string> own_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + folder.string() + ": " + os_error(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(folder.string() + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid())
    return std::unexpected(folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & 077) != 0) return std::unexpected(folder.string() + " is open to other users");
  return {};
}

// Opens the lock file, which must be a plain file of this user.
std::expected<int, std::string> open_lock(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.fd < 0) return std::unexpected(path.string() + ": " + os_error(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(path.string() + ": " + os_error(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(path.string() + " is not this user's lock file");
  return fd.release();
}

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Once the channel's owner stops listening, no message reaches its handler
// and none is answered as taken, even from a start the accept loop is
// already serving: that start sees no answer and tries again.
struct HandingGate {
  std::mutex mutex;
  bool stopped = false;

  void close() {
    std::lock_guard lock(mutex);
    stopped = true;
  }
};

class PosixInstanceChannel final : public InstanceChannel {
 public:
  // `lock` stays open, and so held, for the life of the process.
  PosixInstanceChannel(int listener, int lock, MessageHandler handler) : listener_(listener), lock_(lock) {
    std::thread([fd = listener, gate = gate_, handler = std::move(handler)] { accept_loop(fd, *gate, handler); })
        .detach();
  }
  ~PosixInstanceChannel() override {
    if (stopped_) return;  // the lock stays held until the process ends
    gate_->close();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(lock_);
  }

  // Shutting the listener down ends the accept loop, which closes it: a
  // start then finds the lock held and nobody listening, and tries again
  // until the lock is free.
  void stop_listening() override {
    if (std::exchange(stopped_, true)) return;
    gate_->close();
    ::shutdown(listener_, SHUT_RDWR);
  }

 private:
  static void accept_loop(int listener, HandingGate& gate, const MessageHandler& handler) {
    for (;;) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Shut down by the channel's end: the listener is ours to close.
        ::close(listener);
        return;
      }
      Fd guard(conn);
      const auto peer = peer_user(conn);
      if (!peer || *peer != ::geteuid()) continue;
      auto message = receive_message(conn, Clock::now() + kInstanceMessageLimit);
      if (!message) continue;
      {
        std::lock_guard lock(gate.mutex);
        if (gate.stopped) continue;
        handler(std::move(*message));
      }
      // The start waits for this answer; a start that left meanwhile makes
      // the send fail, which changes nothing.
      (void)send_all(conn, std::string(1, kTaken));
    }
  }

  int listener_;
  int lock_;
  bool stopped_ = false;
  std::shared_ptr<HandingGate> gate_ = std::make_shared<HandingGate>();
};

enum class Reach { Delivered, NotListening, NotTaken };

// Connects to the running instance and hands it `message`, after making sure
// that the listener is this user, and waits for its answer that it took it.
std::expected<Reach, InstanceChannelError> deliver(const sockaddr_un& addr, const std::string& message) {
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return std::unexpected(unusable(os_error(errno)));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Reach::NotListening;
    return std::unexpected(unusable("the running instance could not be reached: " + os_error(errno)));
  }
  const auto peer = peer_user(client.fd);
  if (!peer) return std::unexpected(unusable("the running instance could not be identified: " + peer.error()));
  if (*peer != ::geteuid())
    return std::unexpected(unusable("the channel is held by another user (uid " + std::to_string(*peer) + ")"));
  // The listener hears only this much from a start before it drops it; the
  // answer comes after the listener handed the message on, a moment later.
  const auto deadline = Clock::now() + kInstanceMessageLimit + std::chrono::seconds(1);
  if (!send_all(client.fd, message) || ::shutdown(client.fd, SHUT_WR) != 0) return Reach::NotTaken;
  char answer = 0;
  for (;;) {
    if (!readable_before(client.fd, deadline)) return Reach::NotTaken;
    const ssize_t n = ::recv(client.fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && answer == kTaken ? Reach::Delivered : Reach::NotTaken;
  }
}

}  // namespace

fs::path instance_channel_address(const InstanceChannelName& name) {
  fs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && fs::path(runtime).is_absolute()) {
    folder = fs::path(runtime) / name.app;
  } else {
    // The temporary folder is shared by all users: the folder's name carries
    // the user, and its owner and mode are checked before use.
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    folder = temp / (name.app + "-" + std::to_string(::geteuid()));
  }
  return folder / (name.instance + ".sock");
}

std::expected<std::unique_ptr<InstanceChannel>, InstanceChannelError> InstanceChannel::claim_or_forward(
    const InstanceChannelName& name, const std::string& message, MessageHandler handler,
    std::chrono::milliseconds patience) {
  const fs::path socket_path = instance_channel_address(name);
  if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path))
    return std::unexpected(unusable("the channel's path is too long: " + socket_path.string()));
  if (auto folder = own_private_folder(socket_path.parent_path()); !folder)
    return std::unexpected(unusable(folder.error()));
  auto lock_path = socket_path;
  lock_path.replace_extension(".lock");
  auto lock = open_lock(lock_path);
  if (!lock) return std::unexpected(unusable(lock.error()));
  Fd lock_fd(*lock);
  const sockaddr_un addr = socket_address(socket_path);

  // Whoever holds the lock is a live instance of this user (the lock ends
  // with its process). It either takes the message or, when it is ending
  // and no longer listens, lets go of the lock soon; this start waits for
  // one or the other and never runs beside it.
  const auto deadline = Clock::now() + patience;
  do {
    if (::flock(lock_fd.fd, LOCK_EX | LOCK_NB) == 0) {
      // This is the first instance. A socket file left by one that ended
      // without removing it is replaced.
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(unusable("cannot replace " + socket_path.string() + ": " + os_error(errno)));
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listener.fd < 0) return std::unexpected(unusable(os_error(errno)));
      if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(listener.fd, 16) != 0)
        return std::unexpected(unusable("cannot listen on " + socket_path.string() + ": " + os_error(errno)));
      const int listening = listener.release();
      return std::unique_ptr<InstanceChannel>(new PosixInstanceChannel(listening, lock_fd.release(), std::move(handler)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(unusable(lock_path.string() + ": " + os_error(errno)));
    auto reached = deliver(addr, message);
    if (!reached) return std::unexpected(reached.error());
    if (*reached == Reach::Delivered) return std::unique_ptr<InstanceChannel>();
    std::this_thread::sleep_for(kReachPause);
  } while (Clock::now() < deadline);
  return std::unexpected(InstanceChannelError{
      InstanceChannelError::Kind::Busy,
      "the running instance holds the channel but neither took this start's arguments nor ended within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) + " s"});
}

}  // namespace qv::platform
