/*
 * Each connection runs through serve_pty_connection: read_head takes the request off the socket,
 * the headers, token and session count are checked, and run_session answers the upgrade and forks
 * a shell on a pseudo-terminal. From then on one poll loop moves bytes both ways on a single
 * thread. Page bytes collect in a buffer that take_frames cuts into frames, and decoded input
 * waits in a second buffer until the terminal accepts it. Shell output is sent as a frame as soon
 * as it is read. The session counter is the only state that connections share.
 */
#include "pty_socket.hpp"
#include "percent.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace standin {
namespace {

// Bounds that keep one connection small: the request head, one frame's
// payload, the input waiting for the shell, and how many terminals run at once.
constexpr std::size_t kMaxHead = 16 * 1024;
// A longer payload ends the connection with close code 1009. The check uses the announced length,
// so the server does not first buffer the payload.
constexpr std::size_t kMaxFramePayload = 1024 * 1024;
// Input piles up when the shell does not read its terminal; going over this ends the connection
// with code 1008.
constexpr std::size_t kMaxPendingInput = 1024 * 1024;
constexpr int kMaxSessions = 8;
// One budget for the whole head, not for each read, so a client that trickles bytes cannot extend
// it.
constexpr int kHeadTimeoutMs = 10'000;

// Atomic because connections run on threads of their own. A slot is taken by adding first and
// looking at the old value afterwards.
std::atomic<int> g_sessions{0};

// Three bytes become four characters. The 20-byte SHA-1 digest gives six full groups, then two
// left-over bytes that become three characters and one "=", 28 characters in all.
std::string base64(const unsigned char* data, std::size_t size) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  if (i + 1 == size) {
    const unsigned n = data[i] << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == size) {
    const unsigned n = (data[i] << 16) | (data[i + 1] << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at "&" before decoding, so an encoded "%26" stays inside its value. A name without "="
// gets an empty value, empty pairs are skipped, and of a repeated name the last value wins.
std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  // With "<=" the final pair is handled like the others: end is then the query's size, and at =
  // end + 1 stops the loop.
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      out[standin::percent_decode(pair.substr(0, eq), true)] = standin::percent_decode(value, true);
    }
    at = end + 1;
  }
  return out;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE, and a send that hits the socket's timeout also returns
// false.
bool send_all(int sock, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(sock, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_text(int sock, const std::string& text) { return send_all(sock, text.data(), text.size()); }

// Only usable before the 101 response has gone out; after that the peer expects WebSocket frames.
void refuse(int sock, const char* status) {
  send_text(sock, std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Server frames are never masked and never fragmented.
bool send_frame(int sock, std::uint8_t opcode, const char* data, std::size_t size) {
  // The length takes the shortest of three forms: 125 fits in the second byte, 300 is written as
  // 126, 0x01, 0x2C, and 65536 as 127 followed by eight bytes, high byte first.
  std::string head;
  head += static_cast<char>(0x80 | opcode);
  if (size < 126) {
    head += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    head += static_cast<char>(126);
    head += static_cast<char>((size >> 8) & 0xFF);
    head += static_cast<char>(size & 0xFF);
  } else {
    head += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
  }
  return send_all(sock, head.data(), head.size()) && (size == 0 || send_all(sock, data, size));
}

// The code goes out high byte first: 1000 is 0x03E8, so the payload is 0x03, 0xE8.
bool send_close(int sock, std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return send_frame(sock, 0x8, payload, 2);
}

struct Head {
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// Reads the request head (up to the blank line) byte-wise bounded in size
// and time; nothing after it is consumed.
std::optional<Head> read_head(int sock) {
  std::string raw;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
  // Searches all of raw each time, because the blank line may be split over two reads.
  while (raw.size() < kMaxHead && raw.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{sock, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[1024];
    // Peeks first, since how much may be consumed is known only after looking for the end of the
    // head.
    const ssize_t n = ::recv(sock, buffer, std::min(sizeof buffer, kMaxHead - raw.size()), MSG_PEEK);
    if (n <= 0) return std::nullopt;
    // Consume only up to the end of the head, so frame bytes that came in
    // the same packet stay in the socket.
    std::string peeked(buffer, static_cast<std::size_t>(n));
    const std::string joined = raw + peeked;
    const auto end = joined.find("\r\n\r\n");
    // Counts only the new bytes that belong to the head. If raw ends in "\r\n\r" and the peek
    // starts with "\n", end is raw.size() - 3 and take is 1.
    const std::size_t take = end == std::string::npos ? peeked.size() : end + 4 - raw.size();
    const ssize_t got = ::recv(sock, buffer, take, 0);
    if (got <= 0) return std::nullopt;
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  // The loop also ends when the size bound is reached without a blank line; such a head is
  // rejected.
  if (raw.find("\r\n\r\n") == std::string::npos) return std::nullopt;

  Head head;
  std::size_t line_end = raw.find("\r\n");
  const std::string request_line = raw.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  // Two different spaces are needed to frame the target. With one space both searches find the
  // same position, and with none both return npos.
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  head.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t at = line_end + 2; at < raw.size();) {
    const auto end = raw.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = raw.substr(at, end - at);
    const auto colon = line.find(':');
    // Lines without a colon are ignored, and a repeated header keeps its last value.
    if (colon != std::string::npos) head.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    at = end + 2;
  }
  return head;
}

// RFC 6455 fixes the text appended to the client's key. The raw digest is encoded, not its
// hexadecimal form.
std::string accept_key(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

// Out-of-range text gives the fallback, not the nearest bound: "5000" columns become 80. Text that
// is no number parses as 0 and falls back as well.
unsigned short clamp_size(const std::string& text, unsigned short fallback) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 1000) return fallback;
  return static_cast<unsigned short>(value);
}

void apply_resize(int master, const std::string& json) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is no object and so
  // is ignored.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || message.value("type", "") != "resize") return;
  const auto cols = message.find("cols");
  const auto rows = message.find("rows");
  if (cols == message.end() || rows == message.end() || !cols->is_number_integer() || !rows->is_number_integer()) return;
  const auto c = cols->get<long>();
  const auto r = rows->get<long>();
  // Checked as long before the narrowing below; 65537 would otherwise become 1 in an unsigned
  // short.
  if (c < 1 || c > 1000 || r < 1 || r > 1000) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(c);
  size.ws_row = static_cast<unsigned short>(r);
  ::ioctl(master, TIOCSWINSZ, &size);
}

// Ends the shell and everything in its session: a hang-up first, then a
// kill for whatever ignored it.
void end_shell(pid_t child) {
  ::kill(-child, SIGHUP);
  ::kill(child, SIGHUP);
  // Gives the shell up to 100 waits of 20 ms, about two seconds, to end after the hang-up. waitpid
  // also reaps it, so no zombie is left.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Parses the frames in `in` from the page; returns false when the
// connection is to end (a close frame or a protocol fault).
bool take_frames(int sock, int master, std::string& in, std::string& pending_input) {
  // One read may hold several frames or part of one. Complete frames are erased from `in` as they
  // are handled; an incomplete one stays there until the next call brings more bytes.
  for (;;) {
    if (in.size() < 2) return true;
    const auto b0 = static_cast<std::uint8_t>(in[0]);
    const auto b1 = static_cast<std::uint8_t>(in[1]);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t opcode = b0 & 0x0F;
    const bool masked = (b1 & 0x80) != 0;
    // Values up to 125 are the length itself; 126 and 127 announce a 2-byte or 8-byte length that
    // follows.
    std::uint64_t length = b1 & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
      if (in.size() < 4) return true;
      length = (static_cast<std::uint8_t>(in[2]) << 8) | static_cast<std::uint8_t>(in[3]);
      at = 4;
    } else if (length == 127) {
      if (in.size() < 10) return true;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[2 + i]);
      at = 10;
    }
    // Pages always mask their frames; fragmented messages and reserved bits
    // are not used by them and end the connection.
    if (!masked || !fin || (b0 & 0x70) != 0) {
      send_close(sock, 1002);
      return false;
    }
    // Must come before the sum below: with the length bounded, at + 4 + length cannot overflow.
    if (length > kMaxFramePayload) {
      send_close(sock, 1009);
      return false;
    }
    // The 4 is the mask key. A masked frame with 5 payload bytes needs 2 + 4 + 5 = 11 bytes before
    // it is taken.
    if (in.size() < at + 4 + length) return true;
    const std::string mask = in.substr(at, 4);
    std::string payload = in.substr(at + 4, length);
    // XOR with the four key bytes in rotation undoes the mask.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    in.erase(0, at + 4 + length);

    switch (opcode) {
      case 0x2:  // input
        if (pending_input.size() + payload.size() > kMaxPendingInput) {
          send_close(sock, 1008);
          return false;
        }
        pending_input += payload;
        break;
      case 0x1:  // control
        apply_resize(master, payload);
        break;
      case 0x8:
        // Echoes only the status code, the first two bytes, without the reason text that may
        // follow. An empty close is answered with an empty one.
        send_frame(sock, 0x8, payload.data(), std::min<std::size_t>(payload.size(), 2));
        return false;
      case 0x9:
        // A pong must carry the ping's payload back unchanged.
        if (!send_frame(sock, 0xA, payload.data(), payload.size())) return false;
        break;
      case 0xA:
        break;
      default:
        send_close(sock, 1002);
        return false;
    }
  }
}

void run_session(int sock, const Head& head, const std::map<std::string, std::string>& query,
                 const PtyOptions& options) {
  winsize size{};
  size.ws_col = clamp_size(query.contains("cols") ? query.at("cols") : "", 80);
  size.ws_row = clamp_size(query.contains("rows") ? query.at("rows") : "", 24);

  std::string shell = options.shell;
  if (shell.empty()) {
    const char* from_env = std::getenv("SHELL");
    shell = from_env != nullptr && *from_env != '\0' ? from_env : "/bin/sh";
  }

  int master = -1;
  // Forks before the 101 response is sent, so that a failure here can still be answered with an
  // HTTP status.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    refuse(sock, "500 Internal Server Error");
    return;
  }
  if (child == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    if (const char* home = std::getenv("HOME"); home != nullptr) (void)::chdir(home);
    ::execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
    // _exit, not exit: the child must not run the server's exit handlers or flush its copied
    // output buffers.
    _exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  // at() relies on the caller having checked that the key header is there.
  const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " +
                               accept_key(head.headers.at("sec-websocket-key")) + "\r\n\r\n";
  std::printf("pty opened shell=%s\n", shell.c_str());
  std::fflush(stdout);

  std::string in;
  std::string pending_input;
  bool open = send_text(sock, response);
  bool shell_alive = true;
  while (open && shell_alive) {
    // POLLOUT is requested only while input waits. A terminal is nearly always writable, so asking
    // for it all the time would make the loop spin.
    pollfd fds[2] = {{sock, POLLIN, 0}, {master, static_cast<short>(POLLIN | (pending_input.empty() ? 0 : POLLOUT)), 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reading comes before the hang-up test, so output that the shell left behind is still
    // delivered before the session ends.
    if ((fds[1].revents & POLLIN) != 0) {
      char buffer[16 * 1024];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        open = send_frame(sock, 0x2, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        shell_alive = false;
      }
    } else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
      shell_alive = false;
    }
    if (open && (fds[1].revents & POLLOUT) != 0 && !pending_input.empty()) {
      const ssize_t n = ::write(master, pending_input.data(), pending_input.size());
      // The terminal may take only part of the input; the rest waits for the next POLLOUT.
      if (n > 0) pending_input.erase(0, static_cast<std::size_t>(n));
    }
    if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[16 * 1024];
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;
      } else {
        in.append(buffer, static_cast<std::size_t>(n));
        open = take_frames(sock, master, in, pending_input);
      }
    }
  }
  // The shell ended on its own: the page learns it from a normal close.
  if (open && !shell_alive) send_close(sock, 1000);
  ::close(master);
  // Runs however the loop ended, so a page that goes away takes its shell with it.
  end_shell(child);
  std::printf("pty closed\n");
  std::fflush(stdout);
}

}  // namespace

// The character after "/pty" must be a blank, "?" or "/", so "/ptyx" does not match. It needs at
// least nine bytes to answer true.
bool is_pty_request(const std::string& head_start) {
  return head_start.starts_with("GET /pty ") || head_start.starts_with("GET /pty?") ||
         head_start.starts_with("GET /pty/");
}

void serve_pty_connection(int sock, const PtyOptions& options) {
  // A send to a page that went away must not stop the server.
  timeval send_timeout{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  const auto head = read_head(sock);
  // Without a complete head there is nothing to answer, so the connection is closed without a
  // response.
  if (!head) {
    ::close(sock);
    return;
  }
  const auto question = head->target.find('?');
  const auto query = parse_query(question == std::string::npos ? "" : head->target.substr(question + 1));
  const auto header = [&](const char* name) {
    const auto it = head->headers.find(name);
    return it == head->headers.end() ? std::string() : it->second;
  };
  std::printf("request GET /pty origin=%s\n", header("origin").c_str());
  std::fflush(stdout);

  // Connection may list several tokens, such as "keep-alive, Upgrade", hence the search instead of
  // a comparison.
  if (lower(header("upgrade")) != "websocket" || lower(header("connection")).find("upgrade") == std::string::npos ||
      header("sec-websocket-key").empty() || header("sec-websocket-version") != "13") {
    refuse(sock, "400 Bad Request");
  } else if (!options.expected_token.empty() &&
             (!query.contains("auth_token") || query.at("auth_token") != options.expected_token)) {
    std::printf("pty refused: auth_token does not match\n");
    std::fflush(stdout);
    refuse(sock, "401 Unauthorized");
  } else if (g_sessions.fetch_add(1) >= kMaxSessions) {
    g_sessions.fetch_sub(1);
    refuse(sock, "503 Service Unavailable");
  } else {
    run_session(sock, *head, query, options);
    g_sessions.fetch_sub(1);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace standin
