#include "shell/init.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

namespace qv::shell {
namespace {

using namespace asio::experimental::awaitable_operators;

void send_phase(const framework::Channel& events, InitStep phase) {
  // A page that is gone makes the send fail; the report goes on regardless.
  (void)events.send(nlohmann::json::parse(serialize_init_step(phase)));
}

asio::awaitable<void> report_phases(async::WatchReceiver<InitStep> receiver, framework::Channel events) {
  send_phase(events, receiver.borrow());
  for (;;) {
    // Awaited into a variable: GCC 12 mis-compiles co_await in a condition.
    const bool changed = co_await receiver.changed();
    if (!changed) break;
    const InitStep phase = receiver.borrow_and_update();
    send_phase(events, phase);
    if (phase == InitStep::Done) break;
  }
}

}  // namespace

asio::awaitable<std::expected<ServerConfig, std::string>> get_server_config(std::shared_ptr<SidecarDataState> state) {
  const std::optional<ServerReadyData> data = co_await state->sidecar_data.get();
  if (!data) co_return std::unexpected(std::string(kSidecarDataMissing));
  co_return ServerConfig{
      .server_url = data->url,
      .username = data->username.value_or("quorvel"),
      .password = data->password.value_or(""),
      .platform = "desktop-command",
  };
}

asio::awaitable<std::expected<ServerReadyData, std::string>> await_initialization(
    std::shared_ptr<SidecarDataState> state, std::shared_ptr<InitState> init_state, framework::Channel events) {
  // Both run side by side; the answer comes when both have finished.
  async::WatchReceiver<InitStep> receiver(init_state->receiver);
  const auto data = co_await (report_phases(std::move(receiver), events) && state->sidecar_data.get());
  if (!data) co_return std::unexpected(std::string(kSidecarDataMissing));
  co_return *data;
}

}  // namespace qv::shell
