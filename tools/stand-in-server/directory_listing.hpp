#pragma once
// The stand-in server's folder listing for the web interface's file
// explorer: the entries of one folder, named by an absolute path.

#include <string>

namespace standin {

struct Listing {
  int status;        // 200, or 400/403/404 with {"error": text}
  std::string body;  // JSON
};

// The most entries one answer holds; the rest is left out and the answer
// says so with "truncated": true.
inline constexpr std::size_t kMaxListingEntries = 5000;

// `encoded_folder` is the header's value: an absolute path, percent-encoded.
// The answer: {"path": folder, "entries": [{"name", "path", "type":
// "directory" | "file" | "other"}], "truncated": bool}, folders first, then
// by name.
Listing list_directory(const std::string& encoded_folder);

}  // namespace standin
