/*
 * Gives pages one command, which passes its text argument to the opener's scope check and answers
 * the call with whatever comes back.
 */
#include "plugins/shell/shell.hpp"

#include "plugins/opener/opener.hpp"
#include "plugins/plugin_args.hpp"

namespace qv::plugins::shell {
namespace {

class ShellPlugin final : public NamedPlugin {
 public:
  ShellPlugin() : NamedPlugin("shell") {}
  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command != "open") return false;
    const auto path = text_argument(call, "path");
    // The comma drops the result of reject_invalid: a call without a usable path still counts as
    // handled.
    if (!path) return reject_invalid(call, "path"), true;
    answer_done(call, opener::open_url_in_scope(app, *path));
    return true;
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<ShellPlugin>(); }

}  // namespace qv::plugins::shell
