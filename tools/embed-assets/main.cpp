// embed-assets: writes the C++ source of the asset table for a web build.
//
//   embed-assets <input folder> <output .cpp> [--function ns::name]
//                [--quality N] [--large-quality N]
//
// The output is replaced only when its content changes, through a temporary
// file in the same folder, so that an unchanged web build recompiles nothing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "tools/embed-assets/embedder.hpp"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::cerr << "usage: embed-assets <input folder> <output .cpp> [--function ns::name] [--quality N] "
               "[--large-quality N]\n";
  return 2;
}

bool parse_quality(const std::string& text, int& quality) {
  try {
    std::size_t used = 0;
    quality = std::stoi(text, &used);
    return used == text.size() && quality >= 0 && quality <= 11;
  } catch (...) {
    return false;
  }
}

bool same_content(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return existing == content;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  qv::embed::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--function" && has_value) {
      options.function = argv[++i];
    } else if (arg == "--quality" && has_value) {
      if (!parse_quality(argv[++i], options.quality)) return usage();
    } else if (arg == "--large-quality" && has_value) {
      if (!parse_quality(argv[++i], options.large_quality)) return usage();
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  const fs::path input = positional[0];
  const fs::path output = positional[1];

  const auto source = qv::embed::generate_table_source(input, options);
  if (!source) {
    std::cerr << "embed-assets: " << source.error() << "\n";
    return 1;
  }
  if (same_content(output, *source)) return 0;

  std::error_code ec;
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
  const fs::path temporary = output.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(source->data(), static_cast<std::streamsize>(source->size()));
    out.flush();
    if (!out) {
      std::cerr << "embed-assets: cannot write " << temporary << "\n";
      fs::remove(temporary, ec);
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "embed-assets: cannot replace " << output << ": " << ec.message() << "\n";
    fs::remove(temporary, ec);
    return 1;
  }
  return 0;
}
