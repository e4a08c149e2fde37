#pragma once
// Hand-made archives for the updater's tests on both systems: entries of
// any type, name and link, packed in memory as a gzip'd tar or a zip, so
// that a test can build what no packer would.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {

struct ArchiveItem {
  std::string name;
  unsigned type = AE_IFREG;
  std::string content;
  int perm = 0755;
  std::string link;  // a symbolic link's target, or a hard link's name
};

enum class ArchiveFormat { TarGz, Zip };

template <class Item>
std::string write_archive(const std::vector<Item>& items, ArchiveFormat format = ArchiveFormat::TarGz) {
  std::string out;
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const ArchiveItem& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.perm);
    const bool hard_link = item.type == AE_IFREG && !item.link.empty();
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
    if (hard_link) archive_entry_set_hardlink(entry, item.link.c_str());
    const bool data = item.type == AE_IFREG && !hard_link;
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(item.content.size()) : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << item.name << ": " << archive_error_string(a);
    if (data) archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qv::test
