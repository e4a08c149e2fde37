#include "shell/server.hpp"

#include "async/runtime.hpp"
#include "plugins/store/store.hpp"
#include "shell/cli/launch.hpp"

namespace qv::shell {
namespace {

std::expected<std::shared_ptr<plugins::store::Store>, std::string> settings_store(const framework::AppHandle& app) {
  auto store = plugins::store::open_store(app, std::string(kSettingsStore));
  if (!store) return std::unexpected("Failed to open settings store: " + store.error());
  return store;
}

std::expected<void, std::string> save(plugins::store::Store& store) {
  if (auto saved = store.save(); !saved) return std::unexpected("Failed to save settings: " + saved.error());
  return {};
}

}  // namespace

std::expected<WslConfig, std::string> get_wsl_config(const framework::AppHandle& app) {
  auto store = settings_store(app);
  if (!store) return std::unexpected(store.error());
  const auto value = (*store)->get(std::string(kWslEnabledKey));
  return WslConfig{value && value->is_boolean() && value->get<bool>()};
}

std::expected<void, std::string> set_wsl_config(const framework::AppHandle& app, bool enabled) {
  auto store = settings_store(app);
  if (!store) return std::unexpected(store.error());
  (*store)->set(std::string(kWslEnabledKey), enabled);
  return save(**store);
}

std::expected<std::optional<std::string>, std::string> get_default_server_url(const framework::AppHandle& app) {
  auto store = settings_store(app);
  if (!store) return std::unexpected(store.error());
  const auto value = (*store)->get(std::string(kDefaultServerUrlKey));
  if (value && value->is_string()) return value->get<std::string>();
  return std::optional<std::string>();
}

std::expected<void, std::string> set_default_server_url(const framework::AppHandle& app,
                                                        std::optional<std::string> url) {
  auto store = settings_store(app);
  if (!store) return std::unexpected(store.error());
  if (url)
    (*store)->set(std::string(kDefaultServerUrlKey), std::move(*url));
  else
    (*store)->remove(std::string(kDefaultServerUrlKey));
  return save(**store);
}

namespace {

asio::awaitable<void> relay_child_exit(async::OneShotReceiver<ChildExit> exit, async::OneShotSender<ChildExit> readiness,
                                       std::shared_ptr<async::SharedPromise<ChildExit>> ended) {
  const std::optional<ChildExit> status = co_await exit.recv();
  if (status) {
    readiness.send(*status);
    ended->set(*status);
  }
  // Without a value the senders go away here, which both ends read as "gone".
}

}  // namespace

std::expected<StartedServer, std::string> start_server(const framework::AppHandle& app, std::string host,
                                                       std::uint32_t port, std::string password) {
  auto spawned = spawn_sidecar(app, host, port, password);
  if (!spawned) return std::unexpected(spawned.error());
  const auto executor = async::Runtime::global().executor();
  // The server's exit goes to the readiness wait and, through a relay, to
  // everyone who awaits `ended`.
  auto [readiness_tx, readiness_rx] = async::make_oneshot<ChildExit>(executor);
  auto ended = std::make_shared<async::SharedPromise<ChildExit>>();
  async::spawn(relay_child_exit(std::move(spawned->child_exit), std::move(readiness_tx), ended));
  auto ready = async::spawn_task(executor, server_request_task(std::move(host), port, std::move(password),
                                                               std::move(readiness_rx), spawned->unit_pid));
  return StartedServer{std::move(spawned->child), std::move(ready), ended->future()};
}

}  // namespace qv::shell
