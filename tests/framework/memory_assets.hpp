/*
 * Serves file contents, CSP hashes and key lists from maps fixed at construction, so code written
 * against the asset interface can run on contents a test chose.
 */
#pragma once
// A real asset table kept in memory: the framework's asset interface over a
// plain map, for tests that need pages without the generated table.

#include <map>
#include <string>
#include <vector>

#include "framework/assets.hpp"

namespace qv::test {

class MemoryAssets final : public framework::Assets {
 public:
  MemoryAssets(std::map<std::string, std::string> files, std::vector<framework::CspHashSource> global = {},
               std::map<std::string, std::vector<framework::CspHashSource>> per_page = {})
      : files_(std::move(files)), global_(std::move(global)), per_page_(std::move(per_page)) {}

  std::optional<std::string> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    // Only a missing key gives nullopt; a file stored as an empty string comes back as a present,
    // empty value.
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<framework::CspHashSource> csp_hashes(std::string_view page) const override {
    // A copy, so appending one page's hashes never leaks into the next call. A page without an
    // entry gets just the global ones.
    auto hashes = global_;
    if (auto it = per_page_.find(std::string(page)); it != per_page_.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
  }
  std::vector<std::string> keys() const override {
    std::vector<std::string> keys;
    // Map iteration makes the keys come out sorted.
    for (const auto& [key, bytes] : files_) keys.push_back(key);
    return keys;
  }

 private:
  std::map<std::string, std::string> files_;
  std::vector<framework::CspHashSource> global_;
  std::map<std::string, std::vector<framework::CspHashSource>> per_page_;
};

}  // namespace qv::test
