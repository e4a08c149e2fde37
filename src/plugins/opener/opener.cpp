/*
 * Opens URLs and reveals files for the page, and exports the scoped opening as a function of its
 * own. A URL is checked against the scope and answered within the call, while revealing runs on
 * the async runtime and answers from there. The link setting reaches the page as a literal written
 * into the script.
 */
#include "plugins/opener/opener.hpp"

#include "async/runtime.hpp"
#include "framework/scope.hpp"
#include "platform/opener.hpp"
#include "plugins/plugin_args.hpp"

namespace qv::plugins::opener {
namespace {

constexpr std::string_view kOpenLinksMarker = "__QUORVEL_OPENER_OPEN_LINKS__";

class OpenerPlugin final : public NamedPlugin {
 public:
  explicit OpenerPlugin(Options options) : NamedPlugin(std::string(kPluginName)), options_(options) {}

  std::string init_script() const override {
    std::string script(kPageScript);
    // Only the first marker is replaced, by a bare true or false; a script without one is returned
    // unchanged.
    if (const auto at = script.find(kOpenLinksMarker); at != std::string::npos)
      script.replace(at, kOpenLinksMarker.size(), options_.open_links ? "true" : "false");
    return script;
  }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command == "open_url") {
      const auto url = text_argument(call, "url");
      // The outer optional is empty for a value of the wrong type, the inner one when `with` is
      // left out, which selects the default handler.
      const auto with = optional_text_argument(call, "with");
      if (!url || !with) return reject_invalid(call, "url"), true;
      answer_done(call, open_url_in_scope(app, *url, with->value_or(std::string())));
    } else if (command == "reveal_item_in_dir") {
      auto paths = text_list_argument(call, "paths");
      if (!paths || paths->empty()) return reject_invalid(call, "paths"), true;
      // The file manager may take its time to answer; the main thread,
      // where calls arrive, must not wait for it.
      async::post([paths = std::move(*paths), responder = call.responder] {
        auto shown = platform::reveal_items_in_folder(paths);
        if (!responder) return;
        shown ? responder->resolve_json("null") : responder->reject(shown.error());
      });
    } else {
      return false;
    }
    return true;
  }

 private:
  Options options_;
};

}  // namespace

std::expected<void, std::string> open_url_in_scope(const framework::AppHandle& app, const std::string& url,
                                                   const std::string& program) {
  // Stands ahead of both ways of opening, so naming a program does not skip the check.
  if (!framework::plugin_scope_allows(app, kPluginName, nlohmann::json{{"url", url}}))
    return std::unexpected("Not allowed to open url " + url);
  return program.empty() ? platform::open_url_with_default_handler(url) : platform::open_with_program(url, program);
}

std::unique_ptr<framework::Plugin> init(Options options) { return std::make_unique<OpenerPlugin>(options); }

}  // namespace qv::plugins::opener
