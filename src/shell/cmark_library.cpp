/*
 * Opens cmark-gfm's function table on demand.
 */
#include "shell/cmark_library.hpp"

namespace qv::shell {

std::expected<const CmarkLibrary*, std::string> cmark_library() {
  // The macro itself must supply the return.
  QV_LOAD_LIBRARY_ONCE(CmarkLibrary, QV_CMARK_FUNCTIONS, QV_CMARK_GFM_EXTENSIONS_FILE);
}

}  // namespace qv::shell
