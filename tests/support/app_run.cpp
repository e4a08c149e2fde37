#include "support/app_run.hpp"

#include <csignal>

namespace qv::test {

namespace fs = std::filesystem;

AppRun::AppRun(const std::string& exe, Env env, std::vector<std::string> args)
    : exe_(exe), env_(std::move(env)), args_(std::move(args)) {
  fs::create_directories(data_home());
}

void AppRun::start() {
  Env env{{"HOME", home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", (home() / "config").string()},
          {"QUORVEL_LOG", std::nullopt},
          {"QUORVEL_PORT", std::nullopt},
          // The main page checks the release feed at start. A test never
          // reaches out of the machine: every non-loopback request goes to a
          // proxy address where nothing listens, and fails at once.
          {"https_proxy", "http://127.0.0.1:9"},
          {"HTTPS_PROXY", "http://127.0.0.1:9"},
          {"all_proxy", "http://127.0.0.1:9"}};
  env.insert(env.end(), env_.begin(), env_.end());
  process_ = std::make_unique<TestProcess>(exe_, args_, env, home());
}

std::string AppRun::log_text() {
  if (log_.empty()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_home() / "com.quorvel.go" / "logs", ec))
      if (e.path().filename().string().starts_with("quorvel-desktop_")) log_ = e.path();
  }
  return log_.empty() ? std::string() : read_file(log_);
}

bool AppRun::wait_for_log(const std::string& text, std::chrono::milliseconds bound) {
  return eventually([&] { return log_text().find(text) != std::string::npos; }, bound);
}

std::optional<ExitStatus> AppRun::stop() {
  process_->send(SIGTERM);
  return process_->wait_for_exit(std::chrono::seconds(30));
}

}  // namespace qv::test
