#pragma once
// The plugin interface. Every hook does nothing unless a plugin overrides it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"

namespace qv::framework {

class AppHandle;
class Window;
enum class RunEventKind;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name under which the plugin's commands are invoked
  // ("plugin:<name>|<command>") and its settings are looked up.
  virtual std::string_view name() const = 0;
  // Called once while the application is built, in registration order.
  virtual void initialize(const AppHandle& /*app*/, const nlohmann::json& /*settings*/) {}
  // Script run in every page before its own scripts; empty for none.
  virtual std::string init_script() const { return {}; }
  virtual void on_window_created(const AppHandle& /*app*/, Window& /*window*/) {}
  virtual void on_run_event(const AppHandle& /*app*/, RunEventKind /*event*/) {}
  // A call of one of this plugin's commands; true when answered or to be.
  virtual bool on_command(const AppHandle& /*app*/, std::string_view /*command*/, Invocation& /*call*/) {
    return false;
  }
};

}  // namespace qv::framework
