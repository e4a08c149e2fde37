/*
 * Builds the framework's start-up context from compiled-in data and can run such a build on a
 * thread with its own stack size. build_app_context parses the JSON configuration, copies its
 * settings into the context and adds the permission table, the assets and the default icon.
 * build_on_context_thread passes a caller's build function to a new thread through a ContextJob
 * and waits for its result. A build reports failure by throwing, which context_thread_main turns
 * into a fatal error.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/permission_table.hpp"
#include "framework/asset_table.hpp"
#include "shell/lib/fatal.hpp"
#include "util/semver.hpp"

namespace qv::shell {
namespace {

// In bytes: 8 * 1024 * 1024 = 8388608. The error text in build_on_context_thread spells this size
// out, so change both together.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Lives on the stack of build_on_context_thread, which joins the thread before it returns; that
// keeps the borrowed build pointer valid and lets result go without a lock.
struct ContextJob {
  const std::function<framework::Context()>* build;
  std::optional<framework::Context> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Linux allows 15 characters in a thread name; this one has 11.
  pthread_setname_np(pthread_self(), "app-context");
  // An exception must not leave a thread's start function, so both kinds are caught here.
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    die(std::string("thread 'app-context' panicked: ") + e.what());
  } catch (...) {
    die("thread 'app-context' panicked");
  }
  return nullptr;
}

std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// Rows that name the same command add up: two rows for one command give one key with two grants,
// in table order. The transparent std::less<> allows lookups by string_view without building a
// string.
template <std::size_t N>
std::map<std::string, std::vector<framework::CommandGrant>, std::less<>> grant_map(
    const std::array<config::CommandGrantRow, N>& rows) {
  std::map<std::string, std::vector<framework::CommandGrant>, std::less<>> map;
  for (const auto& row : rows) {
    framework::CommandGrant grant;
    grant.context = framework::ExecutionContext::Local;
    grant.windows = texts(row.windows);
    grant.webviews = texts(row.webviews);
    map[std::string(row.command)].push_back(std::move(grant));
  }
  return map;
}

}  // namespace

framework::PermissionTable compiled_permission_table() {
  framework::PermissionTable table;
  table.allowed = grant_map(config::kAllowedCommands);
  table.denied = grant_map(config::kDeniedCommands);
  for (const auto& row : config::kPluginScopes) {
    // The entry is created even when both lists are empty, and several rows for one plugin append
    // to the same scope.
    auto& scope = table.plugin_scopes[std::string(row.plugin)];
    for (auto& value : nlohmann::json::parse(row.allow_json)) scope.allow.push_back(std::move(value));
    for (auto& value : nlohmann::json::parse(row.deny_json)) scope.deny.push_back(std::move(value));
  }
  return table;
}

framework::Context build_app_context(framework::EmbeddedAssetRecord assets) {
  // The configuration is a compiled-in constant that was checked when the
  // program was built; should it still not parse, the exception ends the
  // context thread and with it the process.
  const auto config = nlohmann::json::parse(config::kAppJson);
  const auto& app = config.at("app");

  framework::Context context;
  context.product_name = config.at("productName").get<std::string>();
  context.main_binary_name = config.at("mainBinaryName").get<std::string>();
  context.version = config.at("version").get<std::string>();
  context.identifier = config.at("identifier").get<std::string>();

  for (const auto& entry : app.at("windows")) {
    framework::WindowConfig window;
    window.label = entry.at("label").get<std::string>();
    window.url = entry.at("url").get<std::string>();
    // Only the title and the create flag may be absent; any other missing key makes at() throw.
    if (entry.contains("title")) window.title = entry.at("title").get<std::string>();
    window.width = entry.at("width").get<double>();
    window.height = entry.at("height").get<double>();
    window.create = entry.value("create", true);
    context.windows.push_back(std::move(window));
  }
  context.csp = app.at("security").at("csp").get<std::string>();
  context.global_bridge = app.value("withGlobalBridge", false);

  context.dev_url = config.at("build").at("devUrl").get<std::string>();
  context.frontend_dist = config.at("build").at("frontendDist").get<std::string>();
  context.bundle_icons = config.at("bundle").at("icon").get<std::vector<std::string>>();
  context.external_bins = config.at("bundle").at("externalBin").get<std::vector<std::string>>();
  context.plugin_settings = config.value("plugins", nlohmann::json::object());

  const auto& package = config.at("package");
  // The package's display name is the product name; the name under "package" goes to package_name
  // below.
  context.package.name = context.product_name;
  // The version was checked to be a semantic version when the program was
  // built; should it still not parse, the context thread panics.
  auto version = util::parse_semver(context.version);
  if (!version) throw std::runtime_error("config/app.json: version: " + version.error());
  context.package.version = *std::move(version);
  context.package.authors = package.at("authors").get<std::vector<std::string>>();
  context.package.description = package.at("description").get<std::string>();
  context.package.package_name = package.at("name").get<std::string>();

  context.permissions = compiled_permission_table();
  context.package_type = config::kPackageType.empty() ? std::nullopt : std::optional<std::string>(config::kPackageType);
  context.assets = std::make_shared<framework::AssetTable>(assets);
  context.default_icon = {config::kDefaultIconRgba, config::kDefaultIconSide, config::kDefaultIconSide};
  return context;
}

framework::Context app_context_entry(framework::EmbeddedAssetRecord assets) { return build_app_context(assets); }

framework::Context build_on_context_thread(const std::function<framework::Context()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  // The order matters: the attributes must be initialised before the stack size is set, and both
  // must succeed before the thread starts.
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, context_thread_main, &job) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  // The join has made the thread's write visible, and result is set because a build that throws
  // ends in die instead.
  return std::move(*job.result);
}

}  // namespace qv::shell
