/*
 * Accepts loopback connections on one io thread and records for each when it opened, what it sent
 * and when it closed. Every change to the record is made under the mutex and then announced, which
 * lets a test wait for a condition on it.
 */
#include "support/tcp_listener.hpp"

namespace qv::test {

TcpListener::TcpListener(std::optional<std::string> answer) : answer_(std::move(answer)) {
  acceptor_.open(asio::ip::tcp::v4());
  acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when there is no work.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TcpListener::~TcpListener() {
  io_.stop();
  thread_.join();
}

std::vector<TcpListener::Connection> TcpListener::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool TcpListener::wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // `done` sees the list itself, with the lock held.
  return changed_.wait_for(lock, limit, [&] { return done(connections_); });
}

void TcpListener::accept() {
  acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // An index stays right when the vector grows, where a reference could dangle.
      index = connections_.size();
      connections_.push_back({std::chrono::steady_clock::now(), std::nullopt, {}});
    }
    changed_.notify_all();
    read(index, std::make_shared<asio::ip::tcp::socket>(std::move(socket)),
         std::make_shared<std::array<char, 4096>>());
    accept();
  });
}

void TcpListener::read(std::size_t index, std::shared_ptr<asio::ip::tcp::socket> peer,
                       std::shared_ptr<std::array<char, 4096>> buffer) {
  // The handler's copies keep socket and buffer alive during the read; after an error the last
  // ones go and the socket closes.
  peer->async_read_some(asio::buffer(*buffer), [this, index, peer, buffer](asio::error_code ec, std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      if (ec) {
        connections_[index].closed = std::chrono::steady_clock::now();
      } else {
        connections_[index].received.append(buffer->data(), n);
      }
    }
    changed_.notify_all();
    if (ec) return;
    // Sent after each piece received, so a request arriving in two pieces is answered twice.
    if (answer_) asio::write(*peer, asio::buffer(*answer_), ec);
    read(index, peer, buffer);
  });
}

}  // namespace qv::test
