#pragma once
// The stand-in server's listening socket. cpp-httplib 0.11 cannot hand a
// connection over to other code, and the terminal WebSocket must live on the
// server's own port, so the stand-in accepts connections itself: a /pty
// request is served by the terminal handler, every other connection is
// relayed byte for byte to httplib listening on an internal loopback port.

#include <functional>
#include <string>

namespace standin {

// Listens on host:port; returns the listening socket or -1.
int listen_front(const std::string& host, int port);

// Accepts connections on `front` until it is closed; each runs on a thread
// of its own, at most a bounded number at once.
void serve_front(int front, int internal_port, const std::function<void(int)>& serve_pty);

}  // namespace standin
