// Writes the web interface's bindings module, or with --check compares a
// committed copy with what it would write.
//
//   quorvel_bindgen <output.ts>
//   quorvel_bindgen --check <committed.ts>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "render.hpp"

int main(int argc, char** argv) {
  try {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
      std::cerr << "usage: quorvel_bindgen [--check] <bindings.ts>\n";
      return 2;
    }
    const std::string path = argv[argc - 1];
    const std::string text = qv::bindgen::render_bindings();
    if (check) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream committed;
      committed << in.rdbuf();
      if (!in || committed.str() != text) {
        std::cerr << path << " differs from the generated bindings; run quorvel_bindgen " << path << "\n";
        return 1;
      }
      return 0;
    }
    // Written beside the target and renamed over it, so a reader never sees
    // half a file.
    const std::string temp = path + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      out.flush();
      if (!out) {
        std::cerr << "cannot write " << temp << "\n";
        return 1;
      }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      std::cerr << "cannot replace " << path << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quorvel_bindgen: " << e.what() << "\n";
    return 1;
  }
}
