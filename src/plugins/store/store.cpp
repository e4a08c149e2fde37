#include "plugins/store/store.hpp"

namespace qv::plugins::store {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("store"); }

}  // namespace qv::plugins::store
