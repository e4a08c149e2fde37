#pragma once
// Functions of a shared library that is opened on first use instead of at
// the program's start. Libraries that only a few commands need (the update
// archive, Markdown) then cost the start nothing: the dynamic loader would
// otherwise map them, and walk past them for every symbol it looks up,
// before main() runs.
//
// A library's functions form a table, declared from one list of names:
//
//   #define MY_FUNCTIONS(F) F(lib_open) F(lib_close)
//   struct MyLibrary { MY_FUNCTIONS(QV_LIBRARY_FUNCTION) };
//   std::expected<const MyLibrary*, std::string> my_library() {
//     QV_LOAD_LIBRARY_ONCE(MyLibrary, MY_FUNCTIONS, "libmy.so.1");
//   }
//
// On Windows the libraries are linked in and the table holds their
// addresses; elsewhere the library is opened by its file name (the name
// the build linked against, so the same version) the first time the table
// is asked for, and every function is looked up then.

#include <expected>
#include <span>
#include <string>

namespace qv::platform {

// Opens the shared library `file_name` (once per process; later calls find
// it open) with its own symbols kept to itself, and looks up each of `names`
// into the same place of `found`. The error names the library, or the
// library and the function it lacks.
std::expected<void, std::string> load_library_functions(const char* file_name, std::span<const char* const> names,
                                                        std::span<void*> found);

}  // namespace qv::platform

// One field of a table: a pointer typed as the library's own declaration.
#define QV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

#define QV_LIBRARY_FUNCTION_NAME_(name) #name,
#define QV_LIBRARY_FUNCTION_TAKE_(name) table.name = reinterpret_cast<decltype(table.name)>(found[next++]);
#define QV_LIBRARY_FUNCTION_LINKED_(name) table.name = &::name;

#if defined(_WIN32)
#define QV_LIBRARY_FILL_(LIST, file_name) LIST(QV_LIBRARY_FUNCTION_LINKED_)
#else
#define QV_LIBRARY_FILL_(LIST, file_name)                                                          \
  const char* const names[] = {LIST(QV_LIBRARY_FUNCTION_NAME_)};                                   \
  void* found[std::size(names)] = {};                                                              \
  if (auto opened = ::qv::platform::load_library_functions(file_name, names, found); !opened)      \
    return std::unexpected(opened.error());                                                        \
  std::size_t next = 0;                                                                            \
  LIST(QV_LIBRARY_FUNCTION_TAKE_)
#endif

// The body of a function that returns the table, filled on its first call;
// a failure is kept and given to every later call alike.
#define QV_LOAD_LIBRARY_ONCE(Table, LIST, file_name)                                       \
  static const std::expected<Table, std::string> loaded = []() -> std::expected<Table, std::string> { \
    Table table;                                                                           \
    QV_LIBRARY_FILL_(LIST, file_name)                                               \
    return table;                                                                          \
  }();                                                                                     \
  if (!loaded) return std::unexpected(loaded.error());                                     \
  return &*loaded
