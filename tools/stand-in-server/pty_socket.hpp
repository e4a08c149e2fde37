#pragma once
// The stand-in server's terminal: a WebSocket (RFC 6455) under /pty that
// attaches the page to a real pseudo-terminal running the user's shell.
//
// cpp-httplib 0.11 has no WebSocket server, so the server hands a connection
// whose request begins with "GET /pty" to this handler before httplib reads
// it; the handler reads the request head itself and then owns the socket.
//
// Frames: the page sends its typed input as binary frames and control
// messages as text frames holding JSON ({"type":"resize","cols":C,"rows":R});
// the server sends the terminal's output as binary frames and a close frame
// when the shell ends.

#include <string>

namespace standin {

struct PtyOptions {
  // The query parameter auth_token must equal this text; empty accepts any.
  std::string expected_token;
  // Shell to run; empty means $SHELL, else /bin/sh.
  std::string shell;
};

// Whether the bytes at the start of a connection belong to a /pty request.
bool is_pty_request(const std::string& head_start);

// Serves one connection whose request is a /pty request, then closes it.
// Never throws.
void serve_pty_connection(int sock, const PtyOptions& options);

}  // namespace standin
