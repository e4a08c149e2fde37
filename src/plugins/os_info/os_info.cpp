#include "plugins/os_info/os_info.hpp"

namespace qv::plugins::os_info {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("os"); }

}  // namespace qv::plugins::os_info
