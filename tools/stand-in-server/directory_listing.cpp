#include "directory_listing.hpp"
#include "percent.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace standin {
namespace {

namespace fs = std::filesystem;

Listing failure(int status, const std::string& text) {
  return {status, nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

struct Entry {
  std::string name;
  std::string path;
  const char* type;
};

}  // namespace

Listing list_directory(const std::string& encoded_folder) {
  const std::string folder_text = standin::percent_decode(encoded_folder, false);
  if (folder_text.empty()) return failure(400, "the header x-quorvel-directory is missing");
  const fs::path folder(folder_text);
  if (!folder.is_absolute()) return failure(400, "the folder must be an absolute path");

  std::error_code error;
  if (!fs::is_directory(folder, error)) return failure(404, "not a folder: " + folder_text);
  fs::directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return failure(error == std::errc::permission_denied ? 403 : 404, error.message());

  std::vector<Entry> entries;
  bool truncated = false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (entries.size() == kMaxListingEntries) {
      truncated = true;
      break;
    }
    // A link counts as what it points to; a broken one as "other".
    std::error_code status_error;
    const auto status = it->status(status_error);
    const char* type = status_error            ? "other"
                       : fs::is_directory(status)    ? "directory"
                       : fs::is_regular_file(status) ? "file"
                                                     : "other";
    entries.push_back({it->path().filename().string(), it->path().string(), type});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool a_dir = std::string_view(a.type) == "directory";
    const bool b_dir = std::string_view(b.type) == "directory";
    if (a_dir != b_dir) return a_dir;
    return a.name < b.name;
  });

  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back({{"name", entry.name}, {"path", entry.path}, {"type", entry.type}});
  const nlohmann::json body = {{"path", folder_text}, {"entries", std::move(list)}, {"truncated", truncated}};
  // File names need not be UTF-8; invalid bytes become U+FFFD in the answer.
  return {200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace standin
