#pragma once
// The functions of libarchive that installing an update uses, opened the
// first time an update is unpacked (see platform/library_functions.hpp).

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

#include "platform/library_functions.hpp"

namespace qv::plugins::updater {

#define QV_ARCHIVE_FUNCTIONS(F)                                                                             \
  F(archive_error_string) F(archive_read_new) F(archive_read_free) F(archive_read_open_memory)              \
  F(archive_read_next_header) F(archive_read_data_block) F(archive_read_support_filter_gzip)                \
  F(archive_read_support_format_tar) F(archive_read_support_format_zip) F(archive_write_disk_new)           \
  F(archive_write_disk_set_options) F(archive_write_header) F(archive_write_data_block)                     \
  F(archive_write_finish_entry) F(archive_write_close) F(archive_write_free) F(archive_entry_filetype)      \
  F(archive_entry_hardlink) F(archive_entry_symlink) F(archive_entry_size) F(archive_entry_pathname)         \
  F(archive_entry_pathname_utf8) F(archive_entry_set_pathname) F(archive_entry_copy_pathname_w)            \
  F(archive_entry_perm) F(archive_entry_set_perm) F(archive_entry_set_uid) F(archive_entry_set_gid)

struct ArchiveLibrary {
  QV_ARCHIVE_FUNCTIONS(QV_LIBRARY_FUNCTION)
};

// The table, or why libarchive could not be opened.
std::expected<const ArchiveLibrary*, std::string> archive_library();

}  // namespace qv::plugins::updater
