#pragma once
// Base for plugins: a fixed name and the settings the application context
// gives it. Plugins add their own hooks on top.

#include <string>

#include "framework/app.hpp"
#include "framework/plugin.hpp"

namespace qv::plugins {

class NamedPlugin : public framework::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void initialize(const framework::AppHandle& /*app*/, const nlohmann::json& settings) override {
    settings_ = settings;
  }
  const nlohmann::json& settings() const { return settings_; }

 private:
  std::string name_;
  nlohmann::json settings_;
};

}  // namespace qv::plugins
