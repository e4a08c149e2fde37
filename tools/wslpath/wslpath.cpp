// A `wslpath` for this system, which stands for the default WSL
// distribution: converts between Windows drive paths and the folders where
// the distribution mounts those drives.
//
//   wslpath [-a] [-u | -w | -m] PATH
//
//   -u  Windows form to Linux form (the default): "C:\x\y" -> "/mnt/c/x/y";
//       "\\wsl.localhost\<distribution>\x" (or "\\wsl$\...") -> "/x".
//   -w  Linux form to Windows form: "/mnt/c/x/y" -> "C:\x\y".
//   -m  like -w, with "/" as the separator: "C:/x/y".
//   -a  make a relative path absolute (against the current folder) first.
//
// A relative path stays relative unless -a is given; only its separators
// change. What has no form on the other side (a Linux path outside the
// drive mounts, a network share, a drive-relative path such as "C:x", an
// empty path) is refused with a message on standard error and exit code 1.

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Direction { ToLinux, ToWindows, ToMixed };

struct Failure {
  std::string reason;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

std::optional<std::string> current_folder() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

std::string join(const std::string& folder, const std::string& relative) {
  return folder.ends_with('/') ? folder + relative : folder + "/" + relative;
}

std::string to_linux(const std::string& path, bool absolute, std::optional<Failure>& failure) {
  // A drive path: "C:", "C:\..." or "C:/...".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    if (path.size() > 2 && path[2] != '\\' && path[2] != '/') {
      failure = Failure{"a drive-relative path has no Linux form"};
      return {};
    }
    return std::string("/mnt/") + ascii_lower(path[0]) + replace_all(path.substr(2), '\\', '/');
  }
  // A network path: only the distribution's own share has a Linux form.
  if (path.starts_with("\\\\") || path.starts_with("//")) {
    const std::string rest = replace_all(path.substr(2), '/', '\\');
    const auto host_end = rest.find('\\');
    std::string host = rest.substr(0, host_end);
    for (char& c : host) c = ascii_lower(c);
    if (host == "wsl$" || host == "wsl.localhost") {
      if (host_end == std::string::npos) return "/";
      const auto share_end = rest.find('\\', host_end + 1);
      if (share_end == std::string::npos) return "/";
      return "/" + replace_all(rest.substr(share_end + 1), '\\', '/');
    }
    failure = Failure{"a network share has no Linux form"};
    return {};
  }
  if (path.starts_with('/')) return path;
  if (path.starts_with('\\')) {
    failure = Failure{"a path without a drive has no Linux form"};
    return {};
  }
  std::string relative = replace_all(path, '\\', '/');
  if (!absolute) return relative;
  const auto cwd = current_folder();
  if (!cwd) {
    failure = Failure{"the current folder cannot be read"};
    return {};
  }
  return join(*cwd, relative);
}

std::string to_windows(const std::string& path, bool absolute, char sep, std::optional<Failure>& failure) {
  std::string full = path;
  if (!full.starts_with('/')) {
    if (!absolute) return replace_all(full, '/', sep);
    const auto cwd = current_folder();
    if (!cwd) {
      failure = Failure{"the current folder cannot be read"};
      return {};
    }
    full = join(*cwd, full);
  }
  // "/mnt/<letter>" alone or followed by "/".
  if (full.size() >= 6 && full.starts_with("/mnt/") && is_ascii_letter(full[5]) &&
      (full.size() == 6 || full[6] == '/')) {
    std::string rest = full.size() > 7 ? full.substr(7) : std::string();
    return std::string(1, ascii_upper(full[5])) + ":" + sep + replace_all(rest, '/', sep);
  }
  failure = Failure{"Result not representable"};
  return {};
}

int usage() {
  std::fputs("Usage: wslpath [-a] [-u | -w | -m] PATH\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Direction direction = Direction::ToLinux;
  bool absolute = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      switch (arg[k]) {
        case 'a': absolute = true; break;
        case 'u': direction = Direction::ToLinux; break;
        case 'w': direction = Direction::ToWindows; break;
        case 'm': direction = Direction::ToMixed; break;
        default:
          std::fprintf(stderr, "wslpath: unknown option -%c\n", arg[k]);
          return usage();
      }
    }
  }
  if (argc - i != 1) return usage();

  const std::string path = argv[i];
  if (path.empty()) {
    std::fputs("wslpath: an empty path cannot be converted\n", stderr);
    return 1;
  }
  std::optional<Failure> failure;
  const std::string converted = direction == Direction::ToLinux
                                    ? to_linux(path, absolute, failure)
                                    : to_windows(path, absolute, direction == Direction::ToMixed ? '/' : '\\', failure);
  if (failure) {
    std::fprintf(stderr, "wslpath: %s: %s\n", path.c_str(), failure->reason.c_str());
    return 1;
  }
  std::printf("%s\n", converted.c_str());
  return 0;
}
