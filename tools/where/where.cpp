// A `where` for this system: prints every file on the program search path
// that matches each name given, one full path per line, the way Windows'
// `where` does, so that the application finder reads the same output here.
//
//   where NAME...
//
// A name is tried as it stands and then with each extension of PATHEXT
// (Windows' list of executable extensions when the variable is unset), in
// that order, in every folder of PATH in turn. A name holding "/" is a path
// and is tested as such. Exit code 0 when every name matched, 1 when a name
// matched nothing (with the note on standard error that Windows prints),
// 2 for a usage error.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kDefaultPathExt = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == sep) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string ascii_case(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// File names are case-sensitive here while Windows' are not, so each
// extension is tried as listed, in lower case and in upper case.
std::vector<std::string> extensions() {
  const char* env = std::getenv("PATHEXT");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& ext : split(env != nullptr ? env : kDefaultPathExt, ';')) {
    for (const auto& form : {ext, ascii_case(ext, false), ascii_case(ext, true)})
      if (seen.insert(form).second) out.push_back(form);
  }
  return out;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> matches(const std::string& name, const std::vector<std::string>& exts) {
  std::vector<std::string> names{name};
  for (const auto& ext : exts) names.push_back(name + ext);

  std::vector<std::string> folders;
  if (name.find('/') != std::string::npos) {
    folders.push_back("");
  } else {
    const char* path = std::getenv("PATH");
    folders = split(path != nullptr ? path : "", ':');
  }

  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    for (const auto& n : names) {
      std::string full = folder.empty() ? n : (folder.back() == '/' ? folder + n : folder + "/" + n);
      if (is_file(full) && seen.insert(full).second) found.push_back(full);
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("ERROR: A search pattern must be specified.\nUsage: where NAME...\n", stderr);
    return 2;
  }
  const auto exts = extensions();
  bool all_found = true;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto found = name.empty() ? std::vector<std::string>{} : matches(name, exts);
    if (found.empty()) all_found = false;
    for (const auto& path : found) std::printf("%s\n", path.c_str());
  }
  if (!all_found) std::fputs("INFO: Could not find files for the given pattern(s).\n", stderr);
  return all_found ? 0 : 1;
}
