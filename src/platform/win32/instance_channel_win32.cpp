// Windows: a named pipe. Its name carries the user's security identifier,
// its access list admits that user alone, it refuses remote clients, and
// each side checks that the process at the other end runs as the same user
// (a pipe of another user planted under the name first is not talked to).
//
// A start writes its message's length (four bytes, least significant first)
// and the message; the running instance hands it on and answers with one
// byte, so that a start knows its message was taken and not lost with an
// instance that was going away. Every wait on the pipe is bounded
// (overlapped I/O), so a start that connects and says nothing holds the
// channel for kInstanceMessageLimit at most.

#include "platform/win32/win32_support.hpp"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/instance_channel.hpp"

namespace qv::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr char kTaken = '+';
constexpr auto kReachPause = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

InstanceChannelError unusable(std::string message) {
  return {InstanceChannelError::Kind::Unusable, std::move(message)};
}

std::wstring pipe_name(const std::wstring& sid, const InstanceChannelName& channel) {
  std::wstring name = L"\\\\.\\pipe\\" + win32::widen(channel.app) + L"-" + sid + L"-" + win32::widen(channel.instance);
  // A backslash would make the rest look like a path below the pipe root.
  for (std::size_t i = 9; i < name.size(); ++i)
    if (name[i] == L'\\') name[i] = L'_';
  return name;
}

DWORD millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
}

// One overlapped transfer on `pipe`, waited for until `deadline` or until
// `stop` (when given) is set. A transfer that does not end in time is
// cancelled. Answers the bytes moved, or nothing.
std::optional<DWORD> transfer(HANDLE pipe, bool write, void* data, DWORD size, Clock::time_point deadline,
                              HANDLE stop = nullptr) {
  win32::Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return std::nullopt;
  OVERLAPPED o{};
  o.hEvent = done.get();
  DWORD n = 0;
  const BOOL at_once = write ? ::WriteFile(pipe, data, size, &n, &o) : ::ReadFile(pipe, data, size, &n, &o);
  if (!at_once && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  const HANDLE waits[] = {done.get(), stop};
  const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, millis_until(deadline));
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(pipe, &o);
  // After a cancel this waits for the cancel to land: the OVERLAPPED must
  // outlive the operation.
  if (!::GetOverlappedResult(pipe, &o, &n, TRUE)) return std::nullopt;
  return n;
}

bool transfer_all(HANDLE pipe, bool write, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const auto n = transfer(pipe, write, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16)), deadline);
    if (!n || *n == 0) return false;
    data += *n;
    size -= *n;
  }
  return true;
}

struct Listener {
  std::wstring name;
  std::wstring sid;
  std::wstring descriptor;  // SDDL: the user alone
  win32::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Set before `stop` when the claim outlives the listening.
  std::atomic<bool> keep_claim{false};
  // Once the owner has stopped listening, no message reaches its handler
  // and none is answered as taken: a start that reached the pipe in that
  // moment sees no answer and tries again. Held while a message is handed.
  mutable std::mutex handing;
  bool stopped = false;

  void stop_handing() {
    {
      std::lock_guard lock(handing);
      stopped = true;
    }
    ::SetEvent(stop.get());
  }
};

std::expected<win32::Handle, DWORD> create_instance(const Listener& listener, bool first) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(listener.descriptor.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
    return std::unexpected(::GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = ::CreateNamedPipeW(
      listener.name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0), kPipeMode,
      PIPE_UNLIMITED_INSTANCES, 4096, 64 * 1024, 0, &sa);
  const DWORD code = ::GetLastError();
  ::LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(code);
  return win32::Handle(h);
}

bool client_is_same_user(HANDLE pipe, const std::wstring& sid) {
  ULONG pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return false;
  const auto peer = win32::process_user_sid(pid);
  return peer && *peer == sid;
}

// Waits for a start to connect; false when the channel stops first.
bool await_client(HANDLE pipe, HANDLE stop) {
  win32::Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connected) return false;
  OVERLAPPED o{};
  o.hEvent = connected.get();
  if (::ConnectNamedPipe(pipe, &o)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_PIPE_CONNECTED) return true;
  if (code != ERROR_IO_PENDING) {
    // A start that connected and left at once, say: a short pause keeps a
    // failing pipe from spinning this thread.
    ::WaitForSingleObject(stop, 100);
    return false;
  }
  const HANDLE waits[] = {connected.get(), stop};
  const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  DWORD n = 0;
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(pipe, &o);
  return ::GetOverlappedResult(pipe, &o, &n, TRUE) && woke == WAIT_OBJECT_0;
}

// One start's message, the answer that it was taken, and the start's own
// close, all within kInstanceMessageLimit of its connect.
void serve_client(const Listener& listener, HANDLE pipe, const InstanceChannel::MessageHandler& handler) {
  if (!client_is_same_user(pipe, listener.sid)) return;
  const auto deadline = Clock::now() + kInstanceMessageLimit;
  unsigned char length[4];
  if (!transfer_all(pipe, false, reinterpret_cast<char*>(length), sizeof length, deadline)) return;
  const std::size_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (std::size_t(length[3]) << 24);
  if (size > kMaxMessage) return;
  std::string message(size, '\0');
  if (!transfer_all(pipe, false, message.data(), size, deadline)) return;
  {
    std::lock_guard lock(listener.handing);
    if (listener.stopped) return;
    handler(std::move(message));
  }
  char answer = kTaken;
  if (!transfer_all(pipe, true, &answer, 1, deadline)) return;
  // Disconnecting throws away what the start has not read yet: the answer
  // stays until the start closes its end (the read then fails) or the time
  // is up.
  char ignored = 0;
  (void)transfer(pipe, false, &ignored, 1, deadline);
}

void serve(std::shared_ptr<Listener> listener, win32::Handle instance, const InstanceChannel::MessageHandler& handler) {
  for (;;) {
    if (await_client(instance.get(), listener->stop.get())) serve_client(*listener, instance.get(), handler);
    ::DisconnectNamedPipe(instance.get());
    if (::WaitForSingleObject(listener->stop.get(), 0) == WAIT_OBJECT_0) {
      // A disconnected instance takes no client (they are told the pipe is
      // busy), yet keeps the name taken until the process ends and the
      // system closes the handle.
      if (listener->keep_claim) (void)instance.release();
      return;
    }
  }
}

class Win32InstanceChannel final : public InstanceChannel {
 public:
  Win32InstanceChannel(std::shared_ptr<Listener> listener, win32::Handle instance, MessageHandler handler)
      : listener_(std::move(listener)) {
    std::thread([l = listener_, h = std::move(instance), handler = std::move(handler)]() mutable {
      serve(std::move(l), std::move(h), handler);
    }).detach();
  }
  ~Win32InstanceChannel() override { listener_->stop_handing(); }

  void stop_listening() override {
    listener_->keep_claim = true;
    listener_->stop_handing();
  }

 private:
  std::shared_ptr<Listener> listener_;
};

enum class Forwarded { Yes, NobodyListens, NotTaken };

std::expected<Forwarded, InstanceChannelError> forward(const std::wstring& name, const std::wstring& sid,
                                                       const std::string& message) {
  // Identification level: the running instance may learn who we are but not
  // act as us.
  win32::Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Forwarded::NobodyListens;
    // Busy with another start, or an ending instance that keeps its claim.
    if (code == ERROR_PIPE_BUSY) return Forwarded::NotTaken;
    return std::unexpected(unusable(win32::error_text(code)));
  }
  ULONG pid = 0;
  const auto server = ::GetNamedPipeServerProcessId(pipe.get(), &pid) ? win32::process_user_sid(pid) : std::nullopt;
  if (!server || *server != sid) return std::unexpected(unusable("the instance channel is held by another user"));
  const auto deadline = Clock::now() + kInstanceMessageLimit + std::chrono::seconds(1);
  const auto size = static_cast<std::uint32_t>(message.size());
  std::string framed{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                     static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
  framed += message;
  char answer = 0;
  if (!transfer_all(pipe.get(), true, framed.data(), framed.size(), deadline) ||
      !transfer_all(pipe.get(), false, &answer, 1, deadline) || answer != kTaken)
    return Forwarded::NotTaken;
  return Forwarded::Yes;
}

}  // namespace

std::expected<std::unique_ptr<InstanceChannel>, InstanceChannelError> InstanceChannel::claim_or_forward(
    const InstanceChannelName& channel, const std::string& message, MessageHandler handler,
    std::chrono::milliseconds patience) {
  if (message.size() > kMaxMessage) return std::unexpected(unusable("the message is too long"));
  const auto sid = win32::current_user_sid();
  if (!sid) return std::unexpected(unusable(win32::last_error_text()));
  auto listener = std::make_shared<Listener>();
  if (!listener->stop) return std::unexpected(unusable(win32::last_error_text()));
  listener->name = pipe_name(*sid, channel);
  listener->sid = *sid;
  listener->descriptor = L"D:P(A;;GA;;;" + *sid + L")";
  // The pipe lives as long as a live instance of this user holds it. That
  // instance either takes the message or, when it is ending and no longer
  // listens, lets go of the name soon; this start waits for one or the other
  // and never runs beside it. Two starts at the same moment:
  // FILE_FLAG_FIRST_PIPE_INSTANCE lets one win, the other hands over to it.
  const auto deadline = Clock::now() + patience;
  do {
    auto forwarded = forward(listener->name, *sid, message);
    if (!forwarded) return std::unexpected(forwarded.error());
    if (*forwarded == Forwarded::Yes) return std::unique_ptr<InstanceChannel>();
    if (*forwarded == Forwarded::NobodyListens) {
      auto instance = create_instance(*listener, true);
      if (instance)
        return std::unique_ptr<InstanceChannel>(
            new Win32InstanceChannel(listener, std::move(*instance), std::move(handler)));
      if (instance.error() != ERROR_ACCESS_DENIED && instance.error() != ERROR_PIPE_BUSY)
        return std::unexpected(unusable(win32::error_text(instance.error())));
    }
    ::Sleep(static_cast<DWORD>(kReachPause.count()));
  } while (Clock::now() < deadline);
  return std::unexpected(InstanceChannelError{
      InstanceChannelError::Kind::Busy,
      "the running instance holds the channel but neither took this start's arguments nor ended within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) + " s"});
}

std::filesystem::path instance_channel_address(const InstanceChannelName& name) {
  const auto sid = win32::current_user_sid();
  return std::filesystem::path(pipe_name(sid ? *sid : std::wstring(L"unknown"), name));
}

}  // namespace qv::platform
