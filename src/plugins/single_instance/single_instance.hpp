#pragma once
// Keeps one running instance per user: a second start hands its arguments
// and working folder to the first and ends.

#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::single_instance {

using SecondInstanceCallback = std::function<void(const framework::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<framework::Plugin> init(SecondInstanceCallback on_second_instance);

}  // namespace qv::plugins::single_instance
