#include "plugins/title_bar/title_bar.hpp"

namespace qv::plugins::title_bar {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("title-bar"); }

}  // namespace qv::plugins::title_bar
