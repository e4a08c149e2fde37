#include "plugins/process/process.hpp"

namespace qv::plugins::process {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("process"); }

}  // namespace qv::plugins::process
