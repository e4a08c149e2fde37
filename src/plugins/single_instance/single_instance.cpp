#include "plugins/single_instance/single_instance.hpp"

namespace qv::plugins::single_instance {

namespace {
class SingleInstancePlugin final : public NamedPlugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback cb) : NamedPlugin("single-instance"), callback_(std::move(cb)) {}

 private:
  SecondInstanceCallback callback_;
};
}  // namespace

std::unique_ptr<framework::Plugin> init(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace qv::plugins::single_instance
