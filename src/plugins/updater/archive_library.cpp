/*
 * Loads from libarchive's file the same function list that declares the table's members.
 */
#include "plugins/updater/archive_library.hpp"

namespace qv::plugins::updater {

std::expected<const ArchiveLibrary*, std::string> archive_library() {
  QV_LOAD_LIBRARY_ONCE(ArchiveLibrary, QV_ARCHIVE_FUNCTIONS, QV_LIBARCHIVE_FILE);
}

}  // namespace qv::plugins::updater
