/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon with it and takes the bus
 * address from the daemon's output.
 */
#include "support/session_bus.hpp"

#include <chrono>
#include <fstream>

namespace qv::test {

SessionBus::SessionBus() {
  const auto config = dir_.path() / "session.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_.path() / "bus").string()
                        << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  daemon_ = std::make_unique<TestProcess>(
      "dbus-daemon", std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"},
      std::vector<std::pair<std::string, std::optional<std::string>>>{}, dir_.path());
  // The daemon prints its address once it listens.
  eventually([&] { return daemon_->stdout_text().find('\n') != std::string::npos; }, std::chrono::seconds(30));
  const std::string printed = daemon_->stdout_text();
  address_ = printed.substr(0, printed.find('\n'));
}

}  // namespace qv::test
