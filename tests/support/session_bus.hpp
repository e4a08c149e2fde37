#pragma once
// A private D-Bus session bus for tests: a real dbus-daemon on a socket in a
// temporary folder, ended with the object. Desktop services that a test
// needs (a file manager, a notification service) run on it as stand-ins.

#include <memory>
#include <string>

#include "support/test_process.hpp"

namespace qv::test {

class SessionBus {
 public:
  SessionBus();
  // The address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not
  // come up.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<TestProcess> daemon_;
  std::string address_;
};

}  // namespace qv::test
