#pragma once
// HTTP requests on behalf of the page.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::http {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::http
