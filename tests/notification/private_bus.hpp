#pragma once
// A private D-Bus session bus for tests: a dbus-daemon of its own with a
// temporary configuration, its address set as DBUS_SESSION_BUS_ADDRESS for
// this process (and so for the children it starts).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_process.hpp"

namespace qv::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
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
    daemon_ = std::make_unique<TestProcess>(
        "dbus-daemon", std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"},
        std::vector<std::pair<std::string, std::optional<std::string>>>{}, dir_.path());
    eventually([&] { return daemon_->stdout_text().find('\n') != std::string::npos; }, std::chrono::seconds(30));
    const std::string out = daemon_->stdout_text();
    address_ = out.substr(0, out.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  const std::string& address() const { return address_; }
  bool running() const { return !address_.empty(); }

 private:
  TempDir dir_;
  std::unique_ptr<TestProcess> daemon_;
  std::string address_;
};

}  // namespace qv::test
