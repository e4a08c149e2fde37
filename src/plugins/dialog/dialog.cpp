#include "plugins/dialog/dialog.hpp"

namespace qv::plugins::dialog {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("dialog"); }

}  // namespace qv::plugins::dialog
