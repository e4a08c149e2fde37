#pragma once
// Deep links: URLs of the application's own schemes (settings
// {"desktop": {"schemes": [...]}}) handed to the program on its command line.
// The URLs that started the application can be read with the command
// "get_current"; those that a later start hands over are announced to native
// listeners and pages as the event kNewUrlEvent, whose payload is the list of
// URLs.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::deep_link {

inline constexpr std::string_view kPluginName = "deep-link";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The plugin's state, managed by the application while the plugin is
// registered.
class DeepLink {
 public:
  explicit DeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The arguments that are URLs of a configured scheme, in their order. The
  // scheme is compared as exact text; an argument with white space or
  // control characters, or that is not valid UTF-8, is no URL.
  std::vector<std::string> urls_in(const std::vector<std::string>& args) const;

  // Makes the URLs among `args` the current ones and announces them as one
  // kNewUrlEvent; nothing happens when there are none. Returns whether any
  // were found.
  bool handle_cli_arguments(const framework::AppHandle& app, const std::vector<std::string>& args);

  // The URLs that started the application or were handed over last; none
  // when there were none.
  std::optional<std::vector<std::string>> get_current() const;
  void set_current(std::vector<std::string> urls);

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the plugin's interface to the global bridge
// object (deep_link.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::deep_link
