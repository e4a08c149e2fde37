/*
 * Turns an application name as a user may type it into the path of an executable.
 * `find_app_executable` accepts an existing absolute path at once; otherwise it derives several
 * spellings, asks `where` about each, and only then reads the App Paths keys of the registry. What
 * `where` reports goes through `pick_where_result`, which prefers an .exe, then looks inside
 * command-file launchers, then searches the folders around the hits. System access goes through
 * `FinderSystem`, and nothing is remembered between calls, so each call repeats the search.
 */
#include "shell/os/windows.hpp"

#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/where.hpp"
#include "shell/os/path_parts.hpp"
#include "util/text.hpp"

namespace qv::shell::os {

// The order is the priority: for one key the user's own registration wins over the machine's, and
// the 32-bit view comes last. Each prefix must end in a backslash, because the key name is
// appended to it directly.
const AppPathsLocation kAppPathsLocations[3] = {
    {platform::RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
    {platform::RegistryHive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
    {platform::RegistryHive::LocalMachine, "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
};

namespace {

// Unlike std::isalnum this does not depend on the locale and accepts negative char values, so the
// bytes of non-ASCII characters simply count as neither letter nor digit.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_exe(std::string_view text) {
  // The length test comes first because `size() - 4` would wrap around for a shorter text.
  return text.size() >= 4 && util::ascii_iequals(text.substr(text.size() - 4), ".exe");
}

// Byte offset of the first occurrence of `needle` (ASCII lower case) in
// `text`, ignoring ASCII case. Lower-casing keeps offsets, so the offset is
// valid in the original text.
std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle) {
  return util::ascii_lower(text).find(needle);
}

// UTF-16 units to UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  const auto put = [&out](char32_t cp) { util::append_utf8(out, cp); };

  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The bounds test must precede the look at the next unit. A high surrogate at the very end
    // therefore falls through to the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      // The low half has been used up; without this step it would be seen again as an unpaired
      // surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// The text of the registry value at one location, trimmed; none when there
// is no usable text.
std::optional<std::string> app_paths_value(const AppPathsLocation& location, const std::string& key,
                                           const FinderSystem& system) {
  const auto units = system.registry_default_text(location.hive, std::string(location.key_prefix) + key);
  if (!units || units->empty()) return std::nullopt;
  std::u16string_view view(*units);
  // Registry text can include its terminating null or data after it, so only what precedes the
  // first null is kept.
  if (const auto nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  std::string text(util::trim_unicode(utf16_lossy(view)));
  if (text.empty()) return std::nullopt;
  return text;
}

// Tries every location for one key before moving to the next key, so the order of the candidates
// outweighs the order of the locations. An entry that is missing, has no .exe in it or points to a
// file that is gone does not end the search.
std::optional<std::string> search_app_paths(const std::vector<std::string>& candidates, const FinderSystem& system) {
  for (const auto& raw_key : registry_key_list(candidates)) {
    const std::string key = trim_and_unquote(raw_key);
    if (key.empty()) continue;
    for (const auto& location : kAppPathsLocations) {
      const auto value = app_paths_value(location, key, system);
      if (!value) continue;
      // Arguments are cut off before variables are expanded, so the ".exe" has to stand in the
      // registry text itself and cannot come from a variable's value.
      const auto command = exe_path_from_command(*value);
      if (!command) continue;
      std::string path = trim_and_unquote(expand_env_vars(*command, system));
      if (system.path_exists(path_from_text(path))) return path;
    }
  }
  return std::nullopt;
}

// The %~dp0 form of a launcher line: the text after "%~dp0" applied, part by
// part, to the launcher's own folder.
std::filesystem::path apply_relative_to(std::filesystem::path base, std::string_view relative) {
  // With base "C:\npm" and "\..\app\x.exe" the parts are "", "..", "app" and "x.exe", which gives
  // "C:\app\x.exe". Appending the text whole would not do: its leading backslash makes it a rooted
  // path, which replaces the base's folders instead of extending them.
  std::string text(relative);
  for (char& c : text)
    if (c == '/') c = '\\';
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\\', start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == ".") {
      // Nothing to apply.
    } else if (part == "..") {
      // At a root, ".." changes nothing. The step works on the text of the path alone and does not
      // follow links.
      if (base.has_relative_path()) base = parent_of(base).value_or(base);
    } else {
      base /= path_from_text(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return base;
}

// A run that could not be made, one that failed and one without output all give none, so the
// caller just goes on to the next spelling.
std::optional<std::string> where_lookup(const std::string& candidate, std::string_view compact_name,
                                        const FinderSystem& system) {
  const auto run = system.run_where(candidate);
  if (!run || !run->success()) return std::nullopt;
  const auto paths = collect_where_output_paths(run->stdout_bytes);
  if (paths.empty()) return std::nullopt;
  return pick_where_result(paths, compact_name, system);
}

// `wanted` is given without its dot, as `extension_of` returns it.
bool has_extension(std::string_view path_text, std::string_view wanted) {
  const auto name = file_name_of(path_from_text(path_text));
  if (!name) return false;
  const auto ext = extension_of(path_to_text(*name));
  return ext && util::ascii_iequals(*ext, wanted);
}

}  // namespace

FinderSystem system_finder() {
  return FinderSystem{
      .run_where = [](const std::string& name) { return platform::run_where(name); },
      .registry_default_text = [](platform::RegistryHive hive,
                                  const std::string& key) { return platform::registry_default_text(hive, key); },
      .path_exists = [](const std::filesystem::path& p) { return platform::path_exists(p); },
      .list_directory = [](const std::filesystem::path& p) { return platform::list_directory(p); },
      .read_file = [](const std::filesystem::path& p) { return platform::read_whole_file(p); },
      .env_var = [](std::string_view name) { return platform::env_var(name); },
  };
}

// White space is trimmed once, before the quotes go, so blanks just inside the quotes stay. The
// quotes need not be balanced: an opening one without its partner is removed too.
std::string trim_and_unquote(std::string_view text) {
  std::string_view t = util::trim_unicode(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

// The list's order is the order of the search, so a duplicate is dropped and the earlier entry
// keeps both its place and its spelling.
void push_app_candidate(std::vector<std::string>& list, std::string_view text) {
  std::string value = trim_and_unquote(text);
  if (value.empty()) return;
  for (const auto& entry : list)
    if (util::ascii_iequals(entry, value)) return;
  list.push_back(std::move(value));
}

// Appends to `out` without clearing it.
void lower_alnum_chars(std::string_view text, std::string& out) {
  for (char c : text)
    if (is_ascii_alnum(c)) out += ascii_lower_char(c);
}

// "Visual Studio Code" becomes "visualstudiocode". `pick_where_result` compares names in this
// form, so case, blanks and punctuation do not matter there. A name without ASCII letters or
// digits gives an empty text, which turns the folder search off.
std::string compact_app_name(std::string_view text) {
  std::string out;
  lower_alnum_chars(text, out);
  return out;
}

std::string keep_ascii_alnum(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_ascii_alnum(c)) out += c;
  return out;
}

// Each run of other bytes becomes one underscore, and those at the ends are dropped: " Foo--Bar!"
// passes through "_foo_bar_" to "foo_bar".
std::string snake_app_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : util::ascii_lower(name)) {
    if (is_ascii_alnum(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  // Without any letter or digit there is nothing but an underscore left, and the caller skips an
  // empty result.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// From most to least literal: "My App" gives "My App", "My App.exe", "my_app", "my_app.exe",
// "myapp" and "myapp.exe". For a plain "code" the later forms repeat the first two and
// `push_app_candidate` drops them.
std::vector<std::string> app_candidates(std::string_view name) {
  std::vector<std::string> list;
  // An empty name has no variants: "" + ".exe" is no name of anything.
  if (trim_and_unquote(name).empty()) return list;
  const std::string n(name);
  const std::string lower = util::ascii_lower(n);
  push_app_candidate(list, n);
  if (!ends_with_exe(n)) push_app_candidate(list, n + ".exe");
  if (const auto snake = snake_app_name(n); !snake.empty()) {
    push_app_candidate(list, snake);
    push_app_candidate(list, snake + ".exe");
  }
  if (const auto compact = keep_ascii_alnum(lower); !compact.empty()) {
    push_app_candidate(list, compact);
    push_app_candidate(list, compact + ".exe");
  }
  // The short name "subl" cannot be derived from the full one by the rules above. Aliases already
  // in the list are not added again.
  if (lower == "sublime text" || lower == "sublime-text" || lower == "sublime_text" || lower == "sublime text.exe") {
    for (const char* alias : {"subl", "subl.exe", "sublime_text", "sublime_text.exe"}) push_app_candidate(list, alias);
  }
  return list;
}

// App Paths keys are bare file names ending in .exe, so "C:\tools\foo", "foo" and "FOO.exe" all
// lead to one key, "foo.exe", spelled as the first of them gives it.
std::vector<std::string> registry_key_list(const std::vector<std::string>& candidates) {
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) {
    const std::string text = trim_and_unquote(candidate);
    if (text.empty()) continue;
    std::string key = text;
    if (const auto name = file_name_of(path_from_text(text))) {
      if (auto exact = exact_path_text(*name)) key = std::move(*exact);
    }
    if (!ends_with_exe(key)) key += ".exe";
    bool seen = false;
    for (const auto& k : keys) seen = seen || util::ascii_iequals(k, key);
    if (!seen) keys.push_back(std::move(key));
  }
  return keys;
}

// Splitting at the line feed leaves a carriage return on lines that end in CR LF; the trim takes
// it off. The empty piece after a final line feed is skipped like any blank line.
std::vector<std::string> collect_where_output_paths(std::string_view output) {
  const std::string text = util::utf8_lossy(output);
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto line = util::trim_unicode(
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!line.empty()) paths.emplace_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

// Both `"C:\A B\x.exe" --flag` and `C:\A B\x.exe --flag` give `C:\A B\x.exe`. Without quotes the
// end of ".exe" marks where the program stops, since a blank may belong to the path.
std::optional<std::string> exe_path_from_command(std::string_view command) {
  const std::string_view t = util::trim_unicode(command);
  if (t.empty()) return std::nullopt;
  if (t.front() == '"') {
    if (const auto close = t.find('"', 1); close != std::string_view::npos) {
      const std::string_view inner = util::trim_unicode(t.substr(1, close - 1));
      // The quoted part is taken whole when it holds ".exe"; otherwise the search below runs over
      // the entire text.
      if (find_ignoring_ascii_case(inner, ".exe") != std::string::npos) return std::string(inner);
    }
  }
  const auto pos = find_ignoring_ascii_case(t, ".exe");
  if (pos == std::string::npos) return std::nullopt;
  // The 4 keeps ".exe" itself. Unquoting removes an opening quote that was never closed.
  return trim_and_unquote(t.substr(0, pos + 4));
}

// One pass from left to right: "%%" gives "%", a known name gives its value, and a value's own
// percent signs are not expanded again.
std::string expand_env_vars(std::string_view text, const FinderSystem& system) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('%', i);
    if (open == std::string_view::npos) break;
    const auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += '%';
    } else if (const auto value = system.env_var(name); value && util::is_valid_utf8(*value)) {
      out += *value;
    } else {
      // An unset variable, or one whose value is not valid UTF-8, stays in the text with its
      // percent signs.
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  // Both breaks leave `i` at the first byte not yet copied, so a lone "%" and the text around it
  // are kept: "50% off" comes out unchanged.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string expand_env_vars(std::string_view text) { return expand_env_vars(text, system_finder()); }

// Cuts the file at every double quote and tests each piece as a command, which covers text inside
// and outside quotes alike. From `"%~dp0\app\x.exe" %*` the piece `%~dp0\app\x.exe` is tried
// against the launcher's folder. The first piece that leads to an existing path wins.
std::optional<std::string> resolve_cmd_shim(const std::filesystem::path& launcher, const FinderSystem& system) {
  const auto content = system.read_file(launcher);
  if (!content) return std::nullopt;
  const std::string text = util::utf8_lossy(*content);

  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('"', start);
    const std::string_view piece =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto command = exe_path_from_command(piece)) {
      // "%~dp0" is batch syntax for the launcher's own folder and no environment variable, so it
      // must be handled before `expand_env_vars` could pair its percent sign with a later one.
      if (const auto at = find_ignoring_ascii_case(*command, "%~dp0"); at != std::string::npos) {
        const auto base = parent_of(launcher);
        if (!base) return std::nullopt;
        // 5 is the length of "%~dp0"; anything in front of it is ignored.
        const auto target = apply_relative_to(*base, std::string_view(*command).substr(at + 5));
        if (system.path_exists(target)) return path_to_text(target);
      } else {
        const std::string expanded = expand_env_vars(*command, system);
        if (system.path_exists(path_from_text(expanded))) return expanded;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> pick_where_result(const std::vector<std::string>& paths, std::string_view compact_name,
                                             const FinderSystem& system) {
  if (paths.empty()) return std::nullopt;

  // An executable that `where` itself found.
  for (const auto& path : paths)
    if (has_extension(path, "exe")) return path;

  // What a command-file launcher starts: npm and similar tools install such
  // launchers for programs that live elsewhere.
  for (const auto& path : paths) {
    if (has_extension(path, "cmd") || has_extension(path, "bat")) {
      if (auto found = resolve_cmd_shim(path_from_text(path), system)) return found;
      // A file that already is a launcher must not reach the step below, which would look for
      // names such as "foo.cmd.cmd".
      continue;
    }
    const auto name = file_name_of(path_from_text(path));
    // Only a name without any extension goes on: for "foo" the launchers "foo.cmd" and "foo.bat"
    // beside it are tried.
    if (!name || extension_of(path_to_text(*name))) continue;
    for (const char* ext : {".cmd", ".bat"}) {
      const auto launcher = path_from_text(path + ext);
      if (!system.path_exists(launcher)) continue;
      if (auto found = resolve_cmd_shim(launcher, system)) return found;
    }
  }

  // An executable with a matching name near what was found: a launcher in a
  // "bin" folder often sits one to three levels below the program itself.
  if (!compact_name.empty()) {
    for (const auto& path : paths) {
      std::optional<std::filesystem::path> folder = parent_of(path_from_text(path));
      // For a hit "C:\app\bin\foo" the folders are "C:\app\bin", "C:\app" and "C:\". A folder that
      // cannot be listed is passed over and the climb continues.
      for (int level = 0; level < 3 && folder; ++level, folder = parent_of(*folder)) {
        const auto entries = system.list_directory(*folder);
        if (!entries) continue;
        for (const auto& entry : *entries) {
          const auto name = file_name_of(entry);
          if (!name) continue;
          // A name that is not valid Unicode is no program we could name.
          const auto exact_name = exact_path_text(*name);
          if (!exact_name) continue;
          const std::string_view file_name = *exact_name;
          const auto ext = extension_of(file_name);
          if (!ext || !util::ascii_iequals(*ext, "exe")) continue;
          const std::string stem = stem_of(file_name);
          if (!util::is_valid_utf8(stem)) continue;
          const std::string compact_stem = compact_app_name(stem);
          // Containment counts in both directions: the name "code" accepts "VSCode.exe", and
          // "visualstudiocode" accepts "Code.exe". The first match in listing order is taken.
          if (compact_stem.find(compact_name) != std::string::npos ||
              compact_name.find(compact_stem) != std::string_view::npos)
            return path_to_text(entry);
        }
      }
    }
  }

  // Any path from `where` thus yields a result, even a launcher that could not be resolved, and
  // the registry is then not consulted.
  return paths.front();
}

// The steps run from the most to the least specific, and the first result ends the search.
std::optional<std::string> find_app_executable(std::string_view name, const FinderSystem& system) {
  const std::string w = trim_and_unquote(name);
  if (w.empty()) return std::nullopt;

  const auto as_path = path_from_text(w);
  // An absolute path that does not exist is not rejected here; its file name can still lead to a
  // registry entry.
  if (as_path.is_absolute() && system.path_exists(as_path)) return w;

  const std::string compact_name = compact_app_name(w);
  const std::string n = trim_and_unquote(w);
  const auto candidates = app_candidates(n);
  if (candidates.empty()) return std::nullopt;

  // Every spelling goes through `where` before the first registry read.
  for (const auto& candidate : candidates)
    if (auto found = where_lookup(candidate, compact_name, system)) return found;

  return search_app_paths(candidates, system);
}

std::optional<std::string> find_app_executable(std::string_view name) {
  return find_app_executable(name, system_finder());
}

// Runs the complete search and discards the path; a caller that needs the path as well can call
// `resolve_app_path` alone and avoid searching twice.
bool check_app_exists(const std::string& app_name) { return find_app_executable(app_name).has_value(); }

std::optional<std::string> resolve_app_path(const std::string& app_name) { return find_app_executable(app_name); }

}  // namespace qv::shell::os
