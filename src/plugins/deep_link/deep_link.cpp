/*
 * Picks URLs of the configured schemes out of command-line arguments and keeps the latest set for
 * pages to read. At initialisation the plugin scans the process's own arguments, and its command
 * answers from the same DeepLink object that the application manages. Later argument lists go
 * through handle_cli_arguments, which replaces the set and emits an event.
 */
#include "plugins/deep_link/deep_link.hpp"

#include <algorithm>

#include "platform/process_arguments.hpp"
#include "util/text.hpp"

namespace qv::plugins::deep_link {
namespace {

// The configured schemes: settings {"desktop": {"schemes": [...]}}; entries
// that are not texts are skipped.
std::vector<std::string> schemes_from(const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  if (!settings.is_object()) return schemes;
  const auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list)
    if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty()) schemes.push_back(scheme.get<std::string>());
  return schemes;
}

// Bytes are compared unsigned, so those of multi-byte UTF-8 (0x80 and up) pass, while space,
// control characters and DEL fail.
bool plain_text(std::string_view text) {
  if (!util::is_valid_utf8(text)) return false;
  return std::ranges::none_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

class DeepLinkPlugin final : public NamedPlugin {
 public:
  DeepLinkPlugin() : NamedPlugin(std::string(kPluginName)) {}

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    state_ = std::make_shared<DeepLink>(schemes_from(settings));
    // A start by a deep link has the URL among the program's own arguments.
    if (auto urls = state_->urls_in(platform::process_arguments()); !urls.empty()) state_->set_current(std::move(urls));
    // Handed over after the start URLs are stored, so whoever obtains the state from the
    // application finds them already set; they raise no event.
    app.manage(state_);
  }

  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& /*app*/, std::string_view command, framework::Invocation& call) override {
    if (command != "get_current") return false;
    // Before initialize has run state_ is null, which is answered like an absent set: with JSON
    // null.
    const auto current = state_ ? state_->get_current() : std::nullopt;
    if (call.responder) call.responder->resolve_json(current ? nlohmann::json(*current).dump() : "null");
    return true;
  }

 private:
  std::shared_ptr<DeepLink> state_;
};

}  // namespace

std::vector<std::string> DeepLink::urls_in(const std::vector<std::string>& args) const {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    // The first colon ends the scheme: "app:x:y" gives "app", and ":x" gives an empty one, which
    // schemes_from never lets in.
    const auto colon = arg.find(':');
    if (colon == std::string::npos || !plain_text(arg)) continue;
    const std::string_view scheme = std::string_view(arg).substr(0, colon);
    if (std::ranges::find(schemes_, scheme) != schemes_.end()) urls.push_back(arg);
  }
  return urls;
}

bool DeepLink::handle_cli_arguments(const framework::AppHandle& app, const std::vector<std::string>& args) {
  auto urls = urls_in(args);
  if (urls.empty()) return false;
  // Copied, since the payload still needs the list, and stored before the event so that a listener
  // calling get_current reads these URLs.
  set_current(urls);
  app.emit(kNewUrlEvent, nlohmann::json(urls));
  return true;
}

std::optional<std::vector<std::string>> DeepLink::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLink::set_current(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}

std::unique_ptr<framework::Plugin> init() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace qv::plugins::deep_link
