#pragma once
// The application finder: turns what a user calls an application (a display
// name such as "Visual Studio Code", a command name such as "code", a file
// name such as "Code.exe", or a full path) into the path of an executable.
//
// The search runs in three stages: an existing absolute path is taken as it
// is; otherwise a short list of name variants (the candidates) is looked up
// with `where`, reading command-file launchers and searching the folders
// around what it found; when no `where` run printed anything, the App Paths
// keys of the registry are asked. The finder keeps no state, writes nothing
// and reports no error: a try that fails only moves the search on.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"
#include "platform/run_program.hpp"

namespace qv::shell::os {

// What the finder needs of the system. `system_finder()` gives the real
// services; tests replace single members (a recorded `where`, a registry
// held in memory).
struct FinderSystem {
  std::function<std::expected<platform::ProgramOutput, std::string>(const std::string& name)> run_where;
  std::function<std::optional<std::u16string>(platform::RegistryHive hive, const std::string& key_path)>
      registry_default_text;
  std::function<bool(const std::filesystem::path& path)> path_exists;
  std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path& folder)>
      list_directory;
  std::function<std::optional<std::string>(const std::filesystem::path& path)> read_file;
  std::function<std::optional<std::string>(std::string_view name)> env_var;
};

FinderSystem system_finder();

// One App Paths location: the hive and the key path that the key name
// follows.
struct AppPathsLocation {
  platform::RegistryHive hive;
  std::string_view key_prefix;
};
// The three locations, in the order in which they are asked.
extern const AppPathsLocation kAppPathsLocations[3];

// White space (Unicode) removed from both ends, then every leading and
// trailing double quote; each step once, so blanks inside quotes survive.
std::string trim_and_unquote(std::string_view text);

// Appends the trimmed and unquoted text unless it is empty or the list
// already holds an entry equal to it ignoring ASCII case.
void push_app_candidate(std::vector<std::string>& list, std::string_view text);

// Appends the lower-case form of each ASCII letter or digit of `text` to
// `out` and drops every other character.
void lower_alnum_chars(std::string_view text, std::string& out);
// The ASCII letters and digits of `text` in their order, letters lower-cased.
std::string compact_app_name(std::string_view text);
// The ASCII letters and digits of `text`, unchanged.
std::string keep_ascii_alnum(std::string_view text);
// The name in ASCII lower case with each run of other characters turned into
// one "_", and "_" removed from both ends.
std::string snake_app_name(std::string_view name);

// The candidate list for a name (already trimmed and unquoted): the name,
// with ".exe", its snake and compact forms with and without ".exe", and the
// built-in aliases of Sublime Text.
std::vector<std::string> app_candidates(std::string_view name);
// The registry key list for a candidate list: each candidate's file name,
// ending in ".exe", without duplicates ignoring ASCII case.
std::vector<std::string> registry_key_list(const std::vector<std::string>& candidates);

// The paths in the output of a `where` run, in output order.
std::vector<std::string> collect_where_output_paths(std::string_view output);
// The executable part of a command line: a quoted path containing ".exe",
// or the text up to and including the first ".exe".
std::optional<std::string> exe_path_from_command(std::string_view command);
// Replaces each %NAME% with the variable's value; "%%" gives "%"; unset
// variables and lone percent signs stay as they are.
std::string expand_env_vars(std::string_view text, const FinderSystem& system);
std::string expand_env_vars(std::string_view text);
// The executable that a command-file launcher (.cmd or .bat) starts. The
// file is only read, never run.
std::optional<std::string> resolve_cmd_shim(const std::filesystem::path& launcher, const FinderSystem& system);

// What one successful `where` run yields, given its paths and the compact
// name of what is searched for: the first .exe, else what a launcher starts,
// else a matching executable near a found path, else the first path.
std::optional<std::string> pick_where_result(const std::vector<std::string>& paths, std::string_view compact_name,
                                             const FinderSystem& system);

// The search itself.
std::optional<std::string> find_app_executable(std::string_view name, const FinderSystem& system);
std::optional<std::string> find_app_executable(std::string_view name);

// Bodies of the commands `check_app_exists` and `resolve_app_path`.
bool check_app_exists(const std::string& app_name);
std::optional<std::string> resolve_app_path(const std::string& app_name);

}  // namespace qv::shell::os
