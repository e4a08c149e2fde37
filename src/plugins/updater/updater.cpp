#include "plugins/updater/updater.hpp"

namespace qv::plugins::updater {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("updater"); }

}  // namespace qv::plugins::updater
