// The updater's pieces on Windows: a release's minisign signature checked
// with the cross-built libsodium, and the update archive's format, a gzip'd
// tar, through the cross-built libarchive and zlib.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/updater/minisign.hpp"

namespace qv::plugins::updater {
namespace {

// Made once with Debian's minisign: `minisign -G -W` for two key pairs, and
// `minisign -S -t "quorvel test release"` over kRelease with each secret
// key; each constant is the Base64 of the whole file, as the release feed
// and the application's settings carry them.
constexpr const char* kRelease = "Quorvel Go 4.3.0 for Windows\n";
constexpr const char* kTrustedKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUNCRUNEMzZDNDAzODkwNgpSV1FHaVFQRU5zMituQlhQL05INGVWckVq"
    "dDVpWWNhVlU2YWdSYXJrSGNuY083MG5wcVhEVFcvZwo=";
constexpr const char* kTrustedSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRR2lRUEVOczIrbklWTXZ6SmxEQnZmZnVK"
    "S2JHZVU5aDErekw4a3d0L3UwbEV0aEtGWkRJVmRQYmo0ZWVrNTRRZHVHQXppY1Vac2hPUFhvdzNNTGgyRkdUOURWOHNvSXc4PQp0cnVzdGVk"
    "IGNvbW1lbnQ6IHF1b3J2ZWwgdGVzdCByZWxlYXNlCmtJYWJFdFdUNkpvM0t3TUVEaWlxVWtneGExbHlBNzB5cktPY3l5ZUU0aXMrOEtlUTFm"
    "Z1JvMGUwUzVEQ3BZTHg2UWRTcVhhZC9UZitaZVhvV1JUR0RnPT0K";
constexpr const char* kOtherKeysSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVROGxTUjc0SXNyM3JSWDd4QU1kZW14Z0NF"
    "aDVIUXAvcmZ0eisxRStKVHhjYzUxdnJqVlRTUGhzN3diOVZ6aFh1U0ZTOElicGZFR0lmSERuTmpOV3hjV0JIR0lBaURXc1FBPQp0cnVzdGVk"
    "IGNvbW1lbnQ6IHF1b3J2ZWwgdGVzdCByZWxlYXNlCjJ1RWNlN0pDNHZLQjRaRStWbEJ1bWRLQU5Ib0FVTVdCRTZLK0xzRHZ5R21zdHhta1Jk"
    "MnRmSXZrUzBEYzIzeUJPM2VxZWJWQVFyWkhUd2JCVWJVd0RRPT0K";

// Checks `file` against a signature as the updater does: the file's
// BLAKE2b-512 hash, fed in pieces, then both signatures.
std::expected<void, std::string> check(const std::string& file, const char* signature_base64) {
  const auto key = parse_public_key(kTrustedKey);
  if (!key) return std::unexpected(key.error());
  const auto signature = parse_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  FileHash hash;
  hash.update(std::string_view(file).substr(0, 5));
  hash.update(std::string_view(file).substr(5));
  return verify_prehashed(*key, *signature, hash.finish());
}

// Only the file that the trusted key signed passes.
TEST(UpdateSignature, OnlyTheFileTheTrustedKeySignedPasses) {
  struct Case {
    const char* name;
    std::string file;
    const char* signature;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"signed file", kRelease, kTrustedSignature, ""},
      {"altered file", std::string(kRelease) + "!", kTrustedSignature,
       "the update's signature does not match the downloaded file"},
      {"another key's signature", kRelease, kOtherKeysSignature, "the update is signed with key "},
  };
  for (const auto& c : cases) {
    const auto checked = check(c.file, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_TRUE(checked.error().starts_with(c.error)) << c.name << ": " << checked.error();
    }
  }
}

// A gzip'd tar, the update archive's format, written and read back in
// memory.
TEST(UpdateArchive, AGzippedTarRoundTrips) {
  const std::map<std::string, std::string> files = {
      {"Quorvel Go.exe", std::string(4096, 'x')}, {"resources/notes.txt", "release 4.3.0\n"}, {"empty.txt", ""}};

  std::vector<char> packed(1 << 16);
  std::size_t used = 0;
  archive* out = archive_write_new();
  ASSERT_EQ(archive_write_set_format_pax_restricted(out), ARCHIVE_OK);
  ASSERT_EQ(archive_write_add_filter_gzip(out), ARCHIVE_OK) << archive_error_string(out);
  ASSERT_EQ(archive_write_open_memory(out, packed.data(), packed.size(), &used), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    EXPECT_EQ(archive_write_data(out, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
  archive_write_free(out);
  // The gzip magic, and smaller than the tar it holds.
  ASSERT_GT(used, 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_LT(used, 4096u);

  std::map<std::string, std::string> read;
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  ASSERT_EQ(archive_read_open_memory(in, packed.data(), used), ARCHIVE_OK) << archive_error_string(in);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    if (!content.empty()) {
      EXPECT_EQ(archive_read_data(in, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    }
    read[archive_entry_pathname(entry)] = content;
  }
  EXPECT_EQ(archive_filter_code(in, 0), ARCHIVE_FILTER_GZIP);
  archive_read_free(in);
  EXPECT_EQ(read, files);
}

}  // namespace
}  // namespace qv::plugins::updater
