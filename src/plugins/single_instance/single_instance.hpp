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
// Starts the application's log. The plugin calls it (before the
// application's own set-up) only when this start has to end because a
// running instance neither took its arguments nor ended, so that the reason
// reaches the log.
using StartLog = std::function<void(const framework::AppHandle& app)>;

std::unique_ptr<framework::Plugin> init(SecondInstanceCallback on_second_instance, StartLog start_log = {});

// The channel of the application `identifier` with its data in
// `data_folder`: a user who points the data folder elsewhere runs a separate
// instance with separate data.
platform::InstanceChannelName channel_name(const std::string& identifier, const std::filesystem::path& data_folder);

}  // namespace qv::plugins::single_instance
