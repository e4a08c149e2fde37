// "plugin:path|...": path texts (base name, folder, extension, joining,
// normalising, resolving) and the base folders. The text functions work on
// the path text alone and never touch the file system.

#include <filesystem>

#include "framework/core/base_directories.hpp"
#include "framework/core/command_support.hpp"
#include "framework/core/groups.hpp"

namespace qv::framework::core {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<nlohmann::json, std::string>;

// Returns the text as a path without checking that it names anything. When argument() fails, its
// error text is passed on unchanged, so the callers below only forward it.
std::expected<fs::path, std::string> path_argument(const Invocation& call, const char* key = "path") {
  auto value = argument(call, key, nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  return fs::path(value->get<std::string>());
}

// Takes the whole list or nothing: one item that is not a text fails the command. An empty list is
// accepted, and join then answers "." while resolve answers the current folder.
std::expected<std::vector<fs::path>, std::string> paths_argument(const Invocation& call) {
  auto value = argument(call, "paths", nlohmann::json::value_t::array);
  if (!value) return std::unexpected(value.error());
  std::vector<fs::path> paths;
  for (const auto& item : *value) {
    if (!item.is_string())
      return std::unexpected("invalid args `paths` for command `" + call.command + "`: expected texts");
    paths.emplace_back(item.get<std::string>());
  }
  return paths;
}

// The last component, ignoring trailing separators ("a/b/" -> "b").
fs::path last_component(const fs::path& path) {
  // "a/b/" has an empty filename, so one step to the parent gives "a/b", which has one. The
  // has_relative_path test ends the loop at a root such as "/", whose parent is itself and which
  // would otherwise loop forever.
  fs::path trimmed = path;
  while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  return trimmed.filename();
}

// Lexically normal form without a trailing separator ("a/./b/../c/" -> "a/c");
// an empty result is ".".
fs::path normal(const fs::path& path) {
  // lexically_normal keeps a trailing separator ("a/./b/../c/" becomes "a/c/"), which is why the
  // text is trimmed afterwards. The trimming stops at one character so that the root "/" survives.
  fs::path result = path.lexically_normal();
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? fs::path(".") : fs::path(text);
}

Answer basename(const Invocation& call) {
  auto path = path_argument(call);
  if (!path) return std::unexpected(path.error());
  std::string name = last_component(*path).string();
  // A root or an empty path yields an empty name, and ".." names no entry of its own, so these are
  // errors and not empty answers.
  if (name.empty() || name == "..") return std::unexpected("the path has no base name");
  auto ext = optional_argument(call, "ext", nlohmann::json::value_t::string);
  if (!ext) return std::unexpected(ext.error());
  if (ext->is_string()) {
    const std::string suffix = ext->get<std::string>();
    // With `ext` ".txt", "notes.txt" becomes "notes". The suffix is compared as plain text, dot
    // included, and a name that equals the suffix stays whole, so the answer is never cut down to
    // nothing.
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

Answer dirname(const Invocation& call) {
  auto path = path_argument(call);
  if (!path) return std::unexpected(path.error());
  // Trailing separators go first, or the parent of "a/b/" would be "a/b" and not "a".
  fs::path trimmed = *path;
  while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  if (!trimmed.has_relative_path()) return std::unexpected("the path has no parent folder");
  const fs::path parent = trimmed.parent_path();
  // A bare "file.txt" has an empty parent, which is answered as ".", while "/a" gives "/".
  return parent.empty() ? std::string(".") : parent.string();
}

Answer extname(const Invocation& call) {
  auto path = path_argument(call);
  if (!path) return std::unexpected(path.error());
  const std::string ext = last_component(*path).extension().string();
  // extension() includes the dot, so "a.tar.gz" gives ".gz" and the answer "gz". A lone dot, as in
  // "name.", and the empty extension of ".profile" are both too short and count as none.
  if (ext.size() < 2) return std::unexpected("the path has no extension");
  return ext.substr(1);
}

Answer join(const Invocation& call) {
  auto paths = paths_argument(call);
  if (!paths) return std::unexpected(paths.error());
  fs::path joined;
  // The /= operator adds a separator where needed, but an absolute item replaces what was joined
  // before it: "a", "../b" ends as "b", and "a", "/b" as "/b".
  for (const auto& p : *paths) joined /= p;
  return normal(joined).string();
}

Answer resolve(const Invocation& call) {
  auto paths = paths_argument(call);
  if (!paths) return std::unexpected(paths.error());
  std::error_code error;
  // Passing an error code makes a failure, such as a deleted current folder, an answer to the page
  // and not an exception.
  fs::path resolved = fs::current_path(error);
  if (error) return std::unexpected("the current folder could not be determined: " + error.message());
  // Starting from "/work", the items "a", "/b", "c" end as "/b/c", since an absolute item starts
  // over.
  for (const auto& p : *paths) resolved /= p;
  return normal(resolved).string();
}

Answer resolve_directory(const AppHandle& app, const Invocation& call) {
  auto directory = argument(call, "directory", nlohmann::json::value_t::string);
  if (!directory) return std::unexpected(directory.error());
  auto base = resolve_base_directory(directory->get<std::string>(), app.context().identifier);
  if (!base) return std::unexpected(base.error());
  auto rest = optional_argument(call, "path", nlohmann::json::value_t::string);
  if (!rest) return std::unexpected(rest.error());
  // Without a path, or with an empty one, the base folder is answered just as it was resolved,
  // without going through normal().
  if (!rest->is_string() || rest->get<std::string>().empty()) return base->string();
  const fs::path below(rest->get<std::string>());
  // A path below a base folder stays below it.
  if (below.is_absolute()) return std::unexpected("the path below a base folder must be relative");
  // Normalising first moves any ".." that cannot be cancelled to the front, so checking the first
  // component is enough: "a/../b" becomes "b" and passes, while "a/../../b" becomes "../b" and is
  // refused.
  const fs::path inside = below.lexically_normal();
  if (!inside.empty() && *inside.begin() == "..") return std::unexpected("the path leaves the base folder");
  return normal(*base / inside).string();
}

}  // namespace

// Returns false, without answering, for a name this group does not know. Each known name is
// answered once, errors included, and returns true.
bool path_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command == "basename") {
    answer(call, basename(call));
  } else if (command == "dirname") {
    answer(call, dirname(call));
  } else if (command == "extname") {
    answer(call, extname(call));
  } else if (command == "is_absolute") {
    auto path = path_argument(call);
    // Both branches are wrapped in Answer because the conditional needs one common type for the
    // flag and the error.
    answer(call, path ? Answer(path->is_absolute()) : Answer(std::unexpected(path.error())));
  } else if (command == "join") {
    answer(call, join(call));
  } else if (command == "normalize") {
    auto path = path_argument(call);
    answer(call, path ? Answer(normal(*path).string()) : Answer(std::unexpected(path.error())));
  } else if (command == "resolve") {
    answer(call, resolve(call));
  } else if (command == "resolve_directory") {
    answer(call, resolve_directory(app, call));
  } else {
    return false;
  }
  return true;
}

}  // namespace qv::framework::core
