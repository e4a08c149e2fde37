#pragma once
// One running instance per user and data folder: the first start claims a
// named local channel; a later start finds it and hands over a message (its
// arguments) instead of running on.
//
// Only the same user is ever heard or told anything: the channel lives where
// no other user can reach it, and each side checks who the other is. A
// message may carry deep links with tokens in them.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qv::platform {

struct InstanceChannelName {
  std::string app;       // the application's own folder of channels
  std::string instance;  // one channel in it
};

// Why a start neither claimed the channel nor handed its message over.
struct InstanceChannelError {
  enum class Kind {
    // The channel cannot be used safely (its folder or its holder belongs to
    // another user, for one): nothing was sent, and the start may run alone.
    Unusable,
    // An instance of this user holds the channel but neither took the
    // message nor ended within the wait: the start must not run beside it.
    Busy,
  };
  Kind kind;
  std::string message;
};

// How long a start waits for a running instance to take its message, or for
// an ending one to let go of the channel.
inline constexpr std::chrono::milliseconds kInstanceChannelPatience{15'000};
// How long a running instance gives a start to hand its whole message over;
// a start that says nothing for longer is dropped, and the next one heard.
inline constexpr std::chrono::milliseconds kInstanceMessageLimit{5'000};

class InstanceChannel {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  virtual ~InstanceChannel() = default;

  // Claims the channel `name`, or, when another instance of the same user
  // holds it, delivers `message` to that instance, which answers once it has
  // taken it. Returns the claimed channel (whose handler receives later
  // instances' messages on a thread of its own) or nullptr when the running
  // instance took the message. While an instance holds the channel without
  // taking the message (it is ending, or hangs) the start keeps trying, for
  // at most `patience`, to hand it over or to claim the channel once that
  // instance is gone; then the error is Busy.
  static std::expected<std::unique_ptr<InstanceChannel>, InstanceChannelError> claim_or_forward(
      const InstanceChannelName& name, const std::string& message, MessageHandler handler,
      std::chrono::milliseconds patience = kInstanceChannelPatience);

  // For an instance that is ending: stops hearing later starts but keeps the
  // claim until the process is gone, so that a start meanwhile (a relaunch,
  // say) waits for this process to end and then runs as the one instance,
  // instead of handing its arguments to one that is going away. The claim
  // then ends with the process, not with this object.
  virtual void stop_listening() = 0;
};

// Where the channel `name` lives (on POSIX systems its socket file: in the
// user's runtime folder, $XDG_RUNTIME_DIR, or else in a folder of the user's
// own in the temporary folder). Reads the environment only.
std::filesystem::path instance_channel_address(const InstanceChannelName& name);

}  // namespace qv::platform
