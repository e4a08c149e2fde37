#pragma once
// The functions of cmark-gfm and its GitHub extensions that the Markdown
// command uses, opened the first time Markdown is rendered (see
// platform/library_functions.hpp). The extensions' library brings the core
// library with it, and the functions of both are looked up through it.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/render.h>

#include <expected>
#include <string>

#include "platform/library_functions.hpp"

namespace qv::shell {

#define QV_CMARK_FUNCTIONS(F)                                                                               \
  F(cmark_gfm_core_extensions_ensure_registered) F(cmark_find_syntax_extension) F(cmark_syntax_extension_new) \
  F(cmark_syntax_extension_set_html_render_func) F(cmark_parser_new) F(cmark_parser_free)                     \
  F(cmark_parser_attach_syntax_extension) F(cmark_parser_feed) F(cmark_parser_finish)                         \
  F(cmark_parser_get_syntax_extensions) F(cmark_iter_new) F(cmark_iter_next) F(cmark_iter_get_node)           \
  F(cmark_iter_free) F(cmark_node_get_type) F(cmark_node_get_url) F(cmark_node_get_title)                    \
  F(cmark_node_set_syntax_extension) F(cmark_node_free) F(cmark_render_html) F(cmark_get_default_mem_allocator) \
  F(cmark_strbuf_puts) F(houdini_escape_href) F(houdini_escape_html0)

struct CmarkLibrary {
  QV_CMARK_FUNCTIONS(QV_LIBRARY_FUNCTION)
};

// The table, or why cmark-gfm could not be opened.
std::expected<const CmarkLibrary*, std::string> cmark_library();

}  // namespace qv::shell
