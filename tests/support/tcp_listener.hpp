#pragma once
// A stand-in for another program that holds a loopback port.

#include <array>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// A TCP listener on 127.0.0.1 that stands for some other program: it
// accepts every connection and keeps what each one sent and when it began
// and ended. With an answer, it writes that answer after each piece it
// receives; without one it never answers.
class TcpListener {
 public:
  struct Connection {
    std::chrono::steady_clock::time_point opened;
    std::optional<std::chrono::steady_clock::time_point> closed;  // by the other side
    std::string received;
  };
  explicit TcpListener(std::optional<std::string> answer = std::nullopt);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint32_t port() const { return port_; }
  std::vector<Connection> connections() const;
  // Waits until `done` holds for the connections; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void accept();
  void read(std::size_t index, std::shared_ptr<asio::ip::tcp::socket> peer,
            std::shared_ptr<std::array<char, 4096>> buffer);

  std::optional<std::string> answer_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint32_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

}  // namespace qv::test
