#pragma once
// Whether the process can still open descriptors. GLib aborts the process
// when it cannot get a descriptor for its own event pipes, so code that opens
// a D-Bus connection through it asks first and fails with an error instead.

namespace qv::platform {

// Opening a session-bus connection takes a socket, and GLib takes event
// descriptors of its own for the connection's worker and its first calls.
// A connection is opened only while this many descriptors are free.
constexpr int kDescriptorsToOpenBus = 8;

// Whether `count` more descriptors can be opened now. Each is taken and given
// back at once; another thread may take them in between, which no check can
// rule out, but a process that is out of descriptors is caught here.
bool descriptors_free(int count);

}  // namespace qv::platform
