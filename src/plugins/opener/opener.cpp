#include "plugins/opener/opener.hpp"

namespace qv::plugins::opener {

namespace {
class OpenerPlugin final : public NamedPlugin {
 public:
  explicit OpenerPlugin(Options options) : NamedPlugin("opener"), options_(options) {}

 private:
  Options options_;
};
}  // namespace

std::unique_ptr<framework::Plugin> init(Options options) { return std::make_unique<OpenerPlugin>(options); }

}  // namespace qv::plugins::opener
