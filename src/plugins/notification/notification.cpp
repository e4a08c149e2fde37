#include "plugins/notification/notification.hpp"

namespace qv::plugins::notification {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("notification"); }

}  // namespace qv::plugins::notification
