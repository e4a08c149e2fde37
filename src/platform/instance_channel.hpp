#pragma once
// One running instance per user and data folder: the first start claims a
// named local channel; a later start finds it and hands over a message (its
// arguments) instead of running on.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace qv::platform {

class InstanceChannel {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  virtual ~InstanceChannel() = default;

  // Claims the channel named `key`, or, when another instance of the same
  // user holds it, delivers `message` to that instance. Returns the claimed
  // channel (whose handler receives later instances' messages on a thread of
  // its own) or nullptr when the message went to the running instance.
  static std::expected<std::unique_ptr<InstanceChannel>, std::string> claim_or_forward(
      const std::string& key, const std::string& message, MessageHandler handler);
};

}  // namespace qv::platform
