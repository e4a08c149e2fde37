#include "plugins/window_state/window_state.hpp"

namespace qv::plugins::window_state {

namespace {
class WindowStatePlugin final : public NamedPlugin {
 public:
  explicit WindowStatePlugin(Options options) : NamedPlugin("window-state"), options_(std::move(options)) {}

 private:
  Options options_;
};
}  // namespace

std::unique_ptr<framework::Plugin> init(Options options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace qv::plugins::window_state
