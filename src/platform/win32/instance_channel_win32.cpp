// Windows: a named pipe. Its name carries the user's security identifier,
// its access list admits that user alone, it refuses remote clients, and
// each side checks that the process at the other end runs as the same user
// (a pipe of another user planted under the name first is not talked to).

#include "platform/win32/win32_support.hpp"

#include <sddl.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/instance_channel.hpp"

namespace qv::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

std::wstring pipe_name(const std::wstring& sid, const InstanceChannelName& channel) {
  std::wstring name = L"\\\\.\\pipe\\" + win32::widen(channel.app) + L"-" + sid + L"-" + win32::widen(channel.instance);
  // A backslash would make the rest look like a path below the pipe root.
  for (std::size_t i = 9; i < name.size(); ++i)
    if (name[i] == L'\\') name[i] = L'_';
  return name;
}

struct Listener {
  std::wstring name;
  std::wstring sid;
  std::wstring descriptor;  // SDDL: the user alone
  std::atomic<bool> stopping{false};
  // Set with `stopping` when the claim outlives the listening.
  std::atomic<bool> keep_claim{false};
};

std::expected<win32::Handle, DWORD> create_instance(const Listener& listener, bool first) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(listener.descriptor.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
    return std::unexpected(::GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = ::CreateNamedPipeW(listener.name.c_str(),
                                PIPE_ACCESS_INBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0), kPipeMode,
                                PIPE_UNLIMITED_INSTANCES, 0, 64 * 1024, 0, &sa);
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

void serve(std::shared_ptr<Listener> listener, win32::Handle instance, const InstanceChannel::MessageHandler& handler) {
  for (;;) {
    const BOOL connected = ::ConnectNamedPipe(instance.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    if (!listener->stopping && connected && client_is_same_user(instance.get(), listener->sid)) {
      std::string message;
      char buffer[4096];
      DWORD n = 0;
      while (message.size() <= kMaxMessage && ::ReadFile(instance.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
        message.append(buffer, n);
      if (message.size() <= kMaxMessage) handler(std::move(message));
    }
    ::DisconnectNamedPipe(instance.get());
    if (listener->stopping) {
      // A disconnected instance takes no client (they are told the pipe is
      // busy), yet keeps the name taken until the process ends and the
      // system closes the handle.
      if (listener->keep_claim) (void)instance.release();
      return;
    }
  }
}

class Win32InstanceChannel final : public InstanceChannel {
 private:
  // Wakes the waiting ConnectNamedPipe with a connection of our own; the
  // thread sees the flag and ends, closing the pipe unless the claim stays.
  void stop() {
    if (listener_->stopping.exchange(true)) return;
    HANDLE h = ::CreateFileW(listener_->name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }

 public:
  Win32InstanceChannel(std::shared_ptr<Listener> listener, win32::Handle instance, MessageHandler handler)
      : listener_(std::move(listener)) {
    std::thread([l = listener_, h = std::move(instance), handler = std::move(handler)]() mutable {
      serve(std::move(l), std::move(h), handler);
    }).detach();
  }
  ~Win32InstanceChannel() override { stop(); }

  void stop_listening() override {
    listener_->keep_claim = true;
    stop();
  }

 private:
  std::shared_ptr<Listener> listener_;
};

enum class Forwarded { Yes, NobodyListens, Failed };

Forwarded forward(const std::wstring& name, const std::wstring& sid, const std::string& message, std::string& error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Identification level: the running instance may learn who we are but
    // not act as us.
    h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Forwarded::NobodyListens;
    if (code != ERROR_PIPE_BUSY) {
      error = win32::error_text(code);
      return Forwarded::Failed;
    }
    ::WaitNamedPipeW(name.c_str(), 250);
  }
  if (h == INVALID_HANDLE_VALUE) {
    error = "the running instance is busy";
    return Forwarded::Failed;
  }
  win32::Handle pipe(h);
  ULONG pid = 0;
  const auto server = ::GetNamedPipeServerProcessId(pipe.get(), &pid) ? win32::process_user_sid(pid) : std::nullopt;
  if (!server || *server != sid) {
    error = "the instance channel is held by another user";
    return Forwarded::Failed;
  }
  std::string_view rest = message;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(pipe.get(), rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 16)),
                     &written, nullptr)) {
      error = win32::last_error_text();
      return Forwarded::Failed;
    }
    rest.remove_prefix(written);
  }
  ::FlushFileBuffers(pipe.get());
  return Forwarded::Yes;
}

}  // namespace

std::expected<std::unique_ptr<InstanceChannel>, std::string> InstanceChannel::claim_or_forward(
    const InstanceChannelName& channel, const std::string& message, MessageHandler handler) {
  const auto sid = win32::current_user_sid();
  if (!sid) return std::unexpected(win32::last_error_text());
  auto listener = std::make_shared<Listener>();
  listener->name = pipe_name(*sid, channel);
  listener->sid = *sid;
  listener->descriptor = L"D:P(A;;GA;;;" + *sid + L")";
  // Two starts at the same moment: FILE_FLAG_FIRST_PIPE_INSTANCE lets one
  // win; the other finds it on its next connect.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string error;
    switch (forward(listener->name, *sid, message, error)) {
      case Forwarded::Yes:
        return std::unique_ptr<InstanceChannel>();
      case Forwarded::Failed:
        return std::unexpected(error);
      case Forwarded::NobodyListens:
        break;
    }
    auto instance = create_instance(*listener, true);
    if (instance)
      return std::unique_ptr<InstanceChannel>(
          new Win32InstanceChannel(listener, std::move(*instance), std::move(handler)));
    if (instance.error() != ERROR_ACCESS_DENIED && instance.error() != ERROR_PIPE_BUSY)
      return std::unexpected(win32::error_text(instance.error()));
  }
  return std::unexpected(std::string("the running instance could not be reached"));
}

std::filesystem::path instance_channel_address(const InstanceChannelName& name) {
  const auto sid = win32::current_user_sid();
  return std::filesystem::path(pipe_name(sid ? *sid : std::wstring(L"unknown"), name));
}

}  // namespace qv::platform
