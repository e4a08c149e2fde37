#include "support/session_bus.hpp"

#include <cstdlib>
#include <fstream>

namespace qv::test {

SessionBus::SessionBus() {
  const auto config = dir_.path() / "session.conf";
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.path().string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  const auto output = dir_.path() / "daemon";
  std::filesystem::create_directories(output);
  daemon_ = std::make_unique<TestProcess>(
      "dbus-daemon", std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"},
      std::vector<std::pair<std::string, std::optional<std::string>>>{}, output);
  eventually(
      [&] {
        const std::string text = daemon_->stdout_text();
        const auto end = text.find('\n');
        if (end == std::string::npos) return false;
        address_ = text.substr(0, end);
        return true;
      },
      std::chrono::seconds(30));
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
  if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
  if (previous_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  daemon_.reset();
}

}  // namespace qv::test
