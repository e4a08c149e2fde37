#include "shell/app_context.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>

#include "shell/lib/fatal.hpp"

namespace qv::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<framework::Context()>* build;
  std::optional<framework::Context> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    die(std::string("thread 'app-context' panicked: ") + e.what());
  } catch (...) {
    die("thread 'app-context' panicked");
  }
  return nullptr;
}

}  // namespace

framework::Context build_app_context() {
  framework::Context context;
  context.product_name = "Quorvel Go";
  context.main_binary_name = "Quorvel Go";
  context.version = "4.2.1";
  context.identifier = "com.quorvel.go";
  return context;
}

framework::Context app_context_entry() { return build_app_context(); }

framework::Context build_on_context_thread(const std::function<framework::Context()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, context_thread_main, &job) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace qv::shell
