#pragma once
// A private D-Bus session bus for tests: a real dbus-daemon with a
// temporary configuration, on which stand-ins of desktop services (a tray
// watcher, a notification server) run. While the object lives, the test
// process's DBUS_SESSION_BUS_ADDRESS names this bus.

#include <memory>
#include <optional>
#include <string>

#include "support/test_process.hpp"

namespace qv::test {

class SessionBus {
 public:
  // Starts the daemon and waits (with a generous bound) for its address;
  // address() is empty when it did not start.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<TestProcess> daemon_;
  std::string address_;
  std::optional<std::string> previous_;
};

}  // namespace qv::test
