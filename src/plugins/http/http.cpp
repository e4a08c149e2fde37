#include "plugins/http/http.hpp"

namespace qv::plugins::http {

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("http"); }

}  // namespace qv::plugins::http
