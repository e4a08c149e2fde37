# System packages, installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# GIO's D-Bus client, for desktop services on the session bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# Standalone Asio is header-only; give it a target of its own so users name it.
add_library(asio_standalone INTERFACE)
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

# Markdown: cmark-gfm with its GitHub extensions (the .pc file links both).
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
# Brotli: the asset embedder compresses at build time, the asset table
# decodes at run time. libsodium: SHA-256 and Base64 for the hash sources.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# The file name (SONAME) under which the program opens a shared library that
# it does not link (see src/platform/library_functions.hpp): read from the
# library the build found, so that the same version is opened at run time.
function(quorvel_library_file_name out library)
  get_filename_component(real "${library}" REALPATH)
  find_program(QUORVEL_OBJDUMP NAMES objdump REQUIRED)
  execute_process(COMMAND ${QUORVEL_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "no SONAME in ${real}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
