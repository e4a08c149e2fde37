#include "shell/cli/output_monitor.hpp"

#include "logging/log.hpp"
#include "shell/log_targets.hpp"

namespace qv::shell {

asio::awaitable<void> sidecar_output_monitor(CliEventStream stream, async::OneShotSender<ChildExit> child_exit) {
  std::optional<async::OneShotSender<ChildExit>> exit_slot(std::move(child_exit));
  while (auto event = co_await stream.next()) {
    // The span is entered around each event's logging rather than across the
    // awaits: spans belong to the thread, and the task moves between workers.
    log::Span span(log::Level::Info, target::kCli, "sidecar");
    if (auto* out = std::get_if<StdoutLine>(&*event)) {
      log::info(target::kCli, out->line);
    } else if (auto* err = std::get_if<StderrLine>(&*event)) {
      log::info(target::kCli, err->line);
    } else if (auto* failure = std::get_if<CliError>(&*event)) {
      log::error(target::kCli, failure->text);
    } else if (auto* end = std::get_if<Terminated>(&*event)) {
      log::info(target::kCli, "Sidecar terminated",
                {{"code", debug_form(end->exit.code)}, {"signal", debug_form(end->exit.signal)}});
      if (exit_slot) {
        exit_slot->send(end->exit);
        exit_slot.reset();
      }
    }
  }
}

}  // namespace qv::shell
