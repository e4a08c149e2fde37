// acl-resolve OUT.hpp --catalogue FILE... --capability FILE...
// Resolves the capabilities against the catalogues and writes the permission
// table as a C++ header. The output is rewritten only when its text changes,
// so that an unchanged table recompiles nothing.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resolve.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: acl-resolve OUT.hpp --catalogue FILE... --capability FILE...\n");
    return 2;
  }
  std::vector<std::pair<std::string, nlohmann::json>> catalogues, capabilities;
  auto* into = &catalogues;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--catalogue") {
      into = &catalogues;
      continue;
    }
    if (arg == "--capability") {
      into = &capabilities;
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "acl-resolve: cannot read %s\n", arg.c_str());
      return 1;
    }
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) {
      std::fprintf(stderr, "acl-resolve: %s: not valid JSON\n", arg.c_str());
      return 1;
    }
    into->emplace_back(arg, std::move(doc));
  }
  auto table = qv::acl::resolve(catalogues, capabilities);
  if (!table) {
    std::fprintf(stderr, "acl-resolve: %s\n", table.error().c_str());
    return 1;
  }
  const std::string header = qv::acl::render_header(*table);
  {
    std::ifstream old(argv[1], std::ios::binary);
    std::stringstream existing;
    existing << old.rdbuf();
    if (old && existing.str() == header) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << header;
  return out ? 0 : 1;
}
