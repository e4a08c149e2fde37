/*
 * Supplies a plugin named "http" whose one contribution is its page script; it overrides no
 * command or run event hook.
 */
#include "plugins/http/http.hpp"

namespace qv::plugins::http {
namespace {

class HttpPlugin final : public NamedPlugin {
 public:
  HttpPlugin() : NamedPlugin("http") {}
  std::string init_script() const override { return std::string(kPageScript); }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<HttpPlugin>(); }

}  // namespace qv::plugins::http
