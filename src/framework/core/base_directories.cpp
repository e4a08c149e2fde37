/*
 * Maps a folder name from a page or plugin to a path through a chain of exact, case-sensitive
 * comparisons. Plain folders come from the platform helpers, the environment or the running
 * executable, and the application's own are built by below on top of those. Failures travel as
 * error text through the same return type, so nothing here checks that a resolved folder exists.
 */
#include "framework/core/base_directories.hpp"

#include <cstdlib>

#include "platform/known_folders.hpp"

namespace qv::framework {
namespace {

using Folder = std::expected<std::filesystem::path, std::string>;

// Passes an error in `base` on unchanged, so calls can be nested without checks between them.
// `rest` must be relative: joining an absolute path would discard the base.
Folder below(Folder base, std::string_view rest) {
  if (!base) return base;
  return *base / rest;
}

Folder env_folder(const char* name, std::string_view what) {
  const char* value = std::getenv(name);
  // Only an absolute path is accepted; an unset, empty or relative value gives the error.
  if (value && *value == '/') return std::filesystem::path(value);
  return std::unexpected("the " + std::string(what) + " folder is not available");
}

Folder executable_folder() {
  if (const char* bin = std::getenv("XDG_BIN_HOME"); bin && *bin == '/') return std::filesystem::path(bin);
  return below(platform::home_dir(), ".local/bin");
}

Folder resource_folder() {
  std::error_code error;
  // The link names the running executable, so the result does not depend on the working directory:
  // /opt/demo/shell gives /opt/demo. The error_code overload reports failure without throwing.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the resource folder could not be determined: " + error.message());
  return exe.parent_path();
}

Folder temp_folder() {
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected("the temporary folder could not be determined: " + error.message());
  return temp;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_base_directory(std::string_view name,
                                                                          std::string_view identifier) {
  if (name == "Audio") return platform::user_dir("MUSIC");
  if (name == "Cache") return platform::cache_dir();
  if (name == "Config") return platform::roaming_config_dir();
  if (name == "Data" || name == "LocalData") return platform::local_data_dir();
  if (name == "Document") return platform::user_dir("DOCUMENTS");
  if (name == "Download") return platform::user_dir("DOWNLOAD");
  if (name == "Picture") return platform::user_dir("PICTURES");
  if (name == "Public") return platform::user_dir("PUBLICSHARE");
  if (name == "Video") return platform::user_dir("VIDEOS");
  if (name == "Resource") return resource_folder();
  if (name == "Temp") return temp_folder();
  if (name == "AppConfig") return below(platform::roaming_config_dir(), identifier);
  // With the identifier "org.demo" and the data folder /home/u/.local/share, both names give
  // /home/u/.local/share/org.demo, and AppLog adds "logs" below that.
  if (name == "AppData" || name == "AppLocalData") return below(platform::local_data_dir(), identifier);
  if (name == "AppCache") return below(platform::cache_dir(), identifier);
  // The log writer keeps its files here too.
  if (name == "AppLog") return below(below(platform::local_data_dir(), identifier), "logs");
  if (name == "Desktop") return platform::user_dir("DESKTOP");
  if (name == "Executable") return executable_folder();
  if (name == "Font") return below(platform::local_data_dir(), "fonts");
  if (name == "Home") return platform::home_dir();
  if (name == "Runtime") return env_folder("XDG_RUNTIME_DIR", "runtime");
  if (name == "Template") return platform::user_dir("TEMPLATES");
  return std::unexpected("unknown base folder " + std::string(name));
}

}  // namespace qv::framework
