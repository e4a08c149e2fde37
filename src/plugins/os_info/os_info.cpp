#include "plugins/os_info/os_info.hpp"

#include <nlohmann/json.hpp>

namespace qv::plugins::os_info {
namespace {

constexpr std::string_view kFactsMarker = "__QUORVEL_OS_FACTS__";

class OsInfoPlugin final : public NamedPlugin {
 public:
  OsInfoPlugin() : NamedPlugin("os"), script_(page_script(platform::os_facts())) {}
  std::string init_script() const override { return script_; }

 private:
  const std::string script_;
};

}  // namespace

std::string page_script(const platform::OsFacts& facts) {
  // JSON text is a valid script literal; invalid UTF-8 from the system
  // becomes replacement characters rather than a broken script.
  const nlohmann::json values = {{"type", facts.type},         {"platform", facts.platform},
                                 {"family", facts.family},     {"arch", facts.arch},
                                 {"exeExtension", facts.exe_extension}, {"version", facts.version}};
  std::string script(kPageScript);
  if (const auto at = script.find(kFactsMarker); at != std::string::npos)
    script.replace(at, kFactsMarker.size(), values.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  return script;
}

std::unique_ptr<framework::Plugin> init() { return std::make_unique<OsInfoPlugin>(); }

}  // namespace qv::plugins::os_info
