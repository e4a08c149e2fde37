#include "plugins/shell/shell.hpp"

namespace qv::plugins::shell {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("shell"); }

}  // namespace qv::plugins::shell
