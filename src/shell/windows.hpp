#pragma once
// The main and loading windows, and what a second start does.

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace qv::shell {

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace qv::shell
