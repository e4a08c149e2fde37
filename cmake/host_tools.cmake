# The build-time programs alone, for the build machine (QUORVEL_HOST_TOOLS_ONLY):
# the asset embedder and the permission resolver, from the same sources and
# with the same system packages as in the Linux build. The Windows cross
# build configures the project this way in a folder of its own and runs the
# programs from there (cmake/windows_build.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_subdirectory(tools/embed-assets)
include(tools/acl-resolve/acl_resolve.cmake)
