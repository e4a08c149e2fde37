#include "shell/markdown.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "shell/cmark_library.hpp"

namespace qv::shell {
namespace {

// The node hook for links. The renderer calls it on entering and on leaving
// each node that carries our extension; only link nodes ever do. Children
// (text, emphasis, code, images) are rendered by the renderer as usual.
void format_external_link(cmark_syntax_extension* /*extension*/, cmark_html_renderer* renderer, cmark_node* node,
                          cmark_event_type ev_type, int /*options*/) {
  // Only ever called while rendering, so the library is open.
  const CmarkLibrary& c = **cmark_library();
  cmark_strbuf* html = renderer->html;
  if (ev_type != CMARK_EVENT_ENTER) {
    c.cmark_strbuf_puts(html, "</a>");
    return;
  }
  const char* url = c.cmark_node_get_url(node);
  const char* title = c.cmark_node_get_title(node);
  c.cmark_strbuf_puts(html, "<a href=\"");
  if (url != nullptr)
    c.houdini_escape_href(html, reinterpret_cast<const uint8_t*>(url), static_cast<bufsize_t>(std::strlen(url)));
  c.cmark_strbuf_puts(html, "\"");
  if (title != nullptr && *title != '\0') {
    c.cmark_strbuf_puts(html, " title=\"");
    c.houdini_escape_html0(html, reinterpret_cast<const uint8_t*>(title), static_cast<bufsize_t>(std::strlen(title)),
                         0);
    c.cmark_strbuf_puts(html, "\"");
  }
  c.cmark_strbuf_puts(html, " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">");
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
const Extensions& extensions(const CmarkLibrary& c) {
  static Extensions ext;
  static std::once_flag once;
  std::call_once(once, [&c] {
    c.cmark_gfm_core_extensions_ensure_registered();
    ext.strikethrough = c.cmark_find_syntax_extension("strikethrough");
    ext.table = c.cmark_find_syntax_extension("table");
    ext.autolink = c.cmark_find_syntax_extension("autolink");
    ext.tasklist = c.cmark_find_syntax_extension("tasklist");
    ext.external_link = c.cmark_syntax_extension_new("external-link");
    c.cmark_syntax_extension_set_html_render_func(ext.external_link, format_external_link);
  });
  return ext;
}

struct ParserDeleter {
  const CmarkLibrary* c;
  void operator()(cmark_parser* p) const { c->cmark_parser_free(p); }
};
struct NodeDeleter {
  const CmarkLibrary* c;
  void operator()(cmark_node* n) const { c->cmark_node_free(n); }
};
struct CharDeleter {
  const CmarkLibrary* c;
  void operator()(char* s) const { c->cmark_get_default_mem_allocator()->free(s); }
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

std::expected<std::string, std::string> render_markdown_html(std::string_view markdown) {
  const auto library = cmark_library();
  if (!library) return std::unexpected("Markdown cannot be rendered: " + library.error());
  const CmarkLibrary& c = **library;
  const Extensions& ext = extensions(c);
  std::unique_ptr<cmark_parser, ParserDeleter> parser(c.cmark_parser_new(kOptions), ParserDeleter{&c});
  std::unique_ptr<cmark_node, NodeDeleter> document(nullptr, NodeDeleter{&c});
  {
    std::lock_guard lock(parse_mutex());
    for (cmark_syntax_extension* e : {ext.strikethrough, ext.table, ext.autolink, ext.tasklist})
      c.cmark_parser_attach_syntax_extension(parser.get(), e);
    c.cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    document.reset(c.cmark_parser_finish(parser.get()));
  }

  // Hand every link node to our hook; images and all other nodes keep the
  // renderer's standard output.
  cmark_iter* iter = c.cmark_iter_new(document.get());
  for (cmark_event_type ev; (ev = c.cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = c.cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && c.cmark_node_get_type(node) == CMARK_NODE_LINK)
      c.cmark_node_set_syntax_extension(node, ext.external_link);
  }
  c.cmark_iter_free(iter);

  std::unique_ptr<char, CharDeleter> html(
      c.cmark_render_html(document.get(), kOptions, c.cmark_parser_get_syntax_extensions(parser.get())), CharDeleter{&c});
  return html ? std::string(html.get()) : std::string();
}

std::expected<std::string, std::string> parse_markdown_command(std::string markdown) {
  return render_markdown_html(markdown);
}

}  // namespace qv::shell
