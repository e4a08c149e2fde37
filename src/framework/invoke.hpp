#pragma once
// One call of a command from a page, as the bridge hands it to its owner:
// the command's name, who sent it, the payload and a responder that carries
// exactly one answer back.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::framework {

class AppHandle;

// What a page sent with a call: a JSON object of arguments or a raw byte body.
struct InvokePayload {
  std::variant<nlohmann::json, std::vector<std::uint8_t>> body = nlohmann::json::object();

  bool is_raw() const { return std::holds_alternative<std::vector<std::uint8_t>>(body); }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
};

// The one answer of a call: a JSON text on success, an error text otherwise.
struct InvokeResult {
  bool ok;
  std::string body;  // compact JSON text when ok, else the error text
};

// Carries the answer back to the calling page. Thread-safe; the first answer
// wins and every later one is ignored, so no call is ever answered twice.
class InvokeResponder {
 public:
  using Sink = std::move_only_function<void(InvokeResult)>;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}

  // Returns false when an answer was already given.
  bool respond(InvokeResult result) {
    Sink sink;
    {
      std::lock_guard lock(mutex_);
      if (!sink_) return false;
      sink = std::move(sink_);
      sink_ = nullptr;
    }
    sink(std::move(result));
    return true;
  }
  bool resolve_json(std::string json_text) { return respond({true, std::move(json_text)}); }
  bool reject(std::string error_text) { return respond({false, std::move(error_text)}); }

 private:
  std::mutex mutex_;
  Sink sink_;
};

struct Invocation {
  std::string command;
  std::string window_label;
  std::string webview_label;
  InvokePayload payload;
  std::shared_ptr<InvokeResponder> responder;
  // The URL of the calling page, as its web view reports it; whether the
  // page is one of the application's own decides its execution context.
  std::string page_url;
};

// A one-way message channel from the shell to the page that created it
// ("__CHANNEL__:<id>" on the wire). Messages arrive at the page in send order.
class Channel {
 public:
  using Sender = std::function<bool(std::uint32_t id, const std::string& json_text)>;
  Channel(std::uint32_t id, Sender sender) : id_(id), sender_(std::move(sender)) {}

  std::uint32_t id() const { return id_; }
  // False when the page is gone. Text that is not valid UTF-8 is sent with
  // replacement characters rather than failing.
  bool send(const nlohmann::json& message) const {
    return sender_ && sender_(id_, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

 private:
  std::uint32_t id_;
  Sender sender_;
};

// The application's handler for commands without a plugin prefix. Returns
// true when it has answered the call or will answer it; false leaves the call
// to the framework, which rejects it as not found.
using InvokeHandler = std::function<bool(const AppHandle& app, Invocation& invocation)>;

}  // namespace qv::framework
