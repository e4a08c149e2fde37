/*
 * Opens a shared library and resolves a list of function names into a parallel table, where
 * found[i] receives the address of names[i], stopping at the first name that is absent.
 */
#include "platform/library_functions.hpp"

#include <dlfcn.h>

namespace qv::platform {

std::expected<void, std::string> load_library_functions(const char* file_name, std::span<const char* const> names,
                                                        std::span<void*> found) {
  // Opened for the rest of the process: the table's pointers stay valid.
  void* library = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message as it returns it, so the result of one call is kept.
    const char* why = ::dlerror();
    return std::unexpected(std::string("failed to load ") + file_name + ": " + (why ? why : "unknown error"));
  }
  for (std::size_t i = 0; i < names.size() && i < found.size(); ++i) {
    found[i] = ::dlsym(library, names[i]);
    if (found[i] == nullptr) return std::unexpected(std::string(file_name) + " has no function " + names[i]);
  }
  return {};
}

}  // namespace qv::platform
