#include "plugins/clipboard/clipboard.hpp"

namespace qv::plugins::clipboard {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("clipboard-manager"); }

}  // namespace qv::plugins::clipboard
