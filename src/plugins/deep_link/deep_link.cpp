#include "plugins/deep_link/deep_link.hpp"

namespace qv::plugins::deep_link {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("deep-link"); }

}  // namespace qv::plugins::deep_link
