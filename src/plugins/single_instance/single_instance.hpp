#pragma once
// Keeps one running instance per user: a second start hands its arguments
// and working folder to the first and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance_channel.hpp"
#include "plugins/named_plugin.hpp"

namespace qv::plugins::single_instance {

using SecondInstanceCallback = std::function<void(const framework::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<framework::Plugin> init(SecondInstanceCallback on_second_instance);

// The channel of the application `identifier` with its data in
// `data_folder`: a user who points the data folder elsewhere runs a separate
// instance with separate data.
platform::InstanceChannelName channel_name(const std::string& identifier, const std::filesystem::path& data_folder);

}  // namespace qv::plugins::single_instance
