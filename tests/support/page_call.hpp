#pragma once
// Calls a command through the bridge as the application's page in the window
// "main" would, for tests that drive a plugin on a real application.

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/bridge.hpp"
#include "framework/invoke.hpp"
#include "framework/protocol.hpp"

namespace qv::test {

// `command` as the page names it ("plugin:updater|check"); the answer to come.
inline std::future<framework::InvokeResult> start_page_call(const framework::AppHandle& app, std::string command,
                                                            nlohmann::json args) {
  auto promise = std::make_shared<std::promise<framework::InvokeResult>>();
  auto answer = promise->get_future();
  framework::Invocation invocation;
  invocation.command = std::move(command);
  invocation.window_label = "main";
  invocation.webview_label = "main";
  invocation.page_url = framework::app_page_url(framework::PageSource{}, "/");
  invocation.payload.body = std::move(args);
  invocation.responder =
      std::make_shared<framework::InvokeResponder>([promise](framework::InvokeResult r) { promise->set_value(r); });
  framework::dispatch_invocation(app, std::move(invocation));
  return answer;
}

}  // namespace qv::test
