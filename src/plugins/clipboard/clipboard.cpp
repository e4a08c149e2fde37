/*
 * Supplies a plugin named clipboard-manager that adds only its page script to what NamedPlugin
 * does, with no command handler of its own.
 */
#include "plugins/clipboard/clipboard.hpp"

namespace qv::plugins::clipboard {
namespace {

class ClipboardPlugin final : public NamedPlugin {
 public:
  ClipboardPlugin() : NamedPlugin("clipboard-manager") {}
  std::string init_script() const override { return std::string(kPageScript); }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace qv::plugins::clipboard
