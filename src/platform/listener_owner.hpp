#pragma once
// Who holds the listening socket that a connection to 127.0.0.1:<port> would
// reach: nobody, a process of a child's unit (child_process.hpp), or some
// other program. A port can be taken by another local user between the
// moment it is chosen and the moment the server binds it; credentials meant
// for the server go only to a listener of the server's own unit.

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

enum class ListenerOwner {
  Nobody,   // no listener would take the connection
  Unit,     // every such listener belongs to the unit
  Foreign,  // some other program listens, or the listeners cannot be read
  // A listener is there, but the system names no owning process for it
  // (Wine's TCP table gives process 0, the System Idle Process, for every
  // row; on Windows that process never owns a user's socket). No other
  // listener that the connection could reach is known to be foreign.
  Unknown,
};

struct ListenerReport {
  ListenerOwner owner = ListenerOwner::Nobody;
  // For Foreign: who holds the listener, as far as known ("uid 1001",
  // "process 4242"), or why that cannot be told. Never empty then. For
  // Unknown: why the owner cannot be told.
  std::string holder;
};

// `unit_pid` is ChildProcess::unit_pid() of the unit whose processes count
// as the owner. Without one (a server that runs outside this system, as in
// WSL, where no process of ours holds the socket), the user's own listeners
// count as the owner's.
ListenerReport loopback_listener_owner(std::uint16_t port, std::optional<int> unit_pid);

}  // namespace qv::platform
