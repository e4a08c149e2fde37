#pragma once
// One running instance per user and data folder: the first start claims a
// named local channel; a later start finds it and hands over a message (its
// arguments) instead of running on.
//
// Only the same user is ever heard or told anything: the channel lives where
// no other user can reach it, and each side checks who the other is. A
// message may carry deep links with tokens in them.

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

class InstanceChannel {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  virtual ~InstanceChannel() = default;

  // Claims the channel `name`, or, when another instance of the same user
  // holds it, delivers `message` to that instance. Returns the claimed
  // channel (whose handler receives later instances' messages on a thread of
  // its own) or nullptr when the message went to the running instance. An
  // error when the channel cannot be used safely (its folder or its holder
  // belongs to another user, for one); nothing has been sent then.
  static std::expected<std::unique_ptr<InstanceChannel>, std::string> claim_or_forward(
      const InstanceChannelName& name, const std::string& message, MessageHandler handler);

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
