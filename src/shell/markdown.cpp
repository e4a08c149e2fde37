#include "shell/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/render.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace qv::shell {
namespace {

// The node hook for links. The renderer calls it on entering and on leaving
// each node that carries our extension; only link nodes ever do. Children
// (text, emphasis, code, images) are rendered by the renderer as usual.
void format_external_link(cmark_syntax_extension* /*extension*/, cmark_html_renderer* renderer, cmark_node* node,
                          cmark_event_type ev_type, int /*options*/) {
  cmark_strbuf* html = renderer->html;
  if (ev_type != CMARK_EVENT_ENTER) {
    cmark_strbuf_puts(html, "</a>");
    return;
  }
  const char* url = cmark_node_get_url(node);
  const char* title = cmark_node_get_title(node);
  cmark_strbuf_puts(html, "<a href=\"");
  if (url != nullptr)
    houdini_escape_href(html, reinterpret_cast<const uint8_t*>(url), static_cast<bufsize_t>(std::strlen(url)));
  cmark_strbuf_puts(html, "\"");
  if (title != nullptr && *title != '\0') {
    cmark_strbuf_puts(html, " title=\"");
    houdini_escape_html0(html, reinterpret_cast<const uint8_t*>(title), static_cast<bufsize_t>(std::strlen(title)),
                         0);
    cmark_strbuf_puts(html, "\"");
  }
  cmark_strbuf_puts(html, " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">");
}

struct Extensions {
  cmark_syntax_extension* strikethrough = nullptr;
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* autolink = nullptr;
  cmark_syntax_extension* tasklist = nullptr;
  // Not a syntax of its own: it only lends its HTML hook to link nodes.
  cmark_syntax_extension* external_link = nullptr;
};

// The library's extension registry and our hook are set up once per process;
// calls may arrive on several worker threads at once. The extensions are
// only read afterwards and live until the process ends.
const Extensions& extensions() {
  static Extensions ext;
  static std::once_flag once;
  std::call_once(once, [] {
    cmark_gfm_core_extensions_ensure_registered();
    ext.strikethrough = cmark_find_syntax_extension("strikethrough");
    ext.table = cmark_find_syntax_extension("table");
    ext.autolink = cmark_find_syntax_extension("autolink");
    ext.tasklist = cmark_find_syntax_extension("tasklist");
    ext.external_link = cmark_syntax_extension_new("external-link");
    cmark_syntax_extension_set_html_render_func(ext.external_link, format_external_link);
  });
  return ext;
}

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct CharDeleter {
  void operator()(char* s) const { cmark_get_default_mem_allocator()->free(s); }
};

// Raw HTML and every link destination pass through: the renderer's "unsafe"
// option. Everything else stays at the CommonMark defaults (soft breaks as
// newlines, no smart punctuation, no source positions).
constexpr int kOptions = CMARK_OPT_DEFAULT | CMARK_OPT_UNSAFE;

// The parser keeps the extensions' special inline characters in tables
// shared by the whole process and adds and removes them around each inline
// pass, so two parses at the same time can lose each other's extensions (a
// table cell then shows "~~b~~" instead of struck-through text). Parsing is
// therefore done one at a time; rendering touches no shared state.
std::mutex& parse_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string render_markdown_html(std::string_view markdown) {
  const Extensions& ext = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  std::unique_ptr<cmark_node, NodeDeleter> document;
  {
    std::lock_guard lock(parse_mutex());
    for (cmark_syntax_extension* e : {ext.strikethrough, ext.table, ext.autolink, ext.tasklist})
      cmark_parser_attach_syntax_extension(parser.get(), e);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    document.reset(cmark_parser_finish(parser.get()));
  }

  // Hand every link node to our hook; images and all other nodes keep the
  // renderer's standard output.
  cmark_iter* iter = cmark_iter_new(document.get());
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LINK)
      cmark_node_set_syntax_extension(node, ext.external_link);
  }
  cmark_iter_free(iter);

  std::unique_ptr<char, CharDeleter> html(
      cmark_render_html(document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return html ? std::string(html.get()) : std::string();
}

std::expected<std::string, std::string> parse_markdown_command(std::string markdown) {
  return render_markdown_html(markdown);
}

}  // namespace qv::shell
