# The C libraries that Debian ships for Linux only, cross-built for Windows
# from Debian's own source packages, as static libraries:
#
#   win::zlib        zlib           (libarchive's gzip filter)
#   win::brotlidec   brotli         (the embedded asset table's decoder)
#   win::sodium      libsodium      (UUIDs, SHA-256, Base64, minisign)
#   win::archive     libarchive     (the updater's gzip'd tar; zlib only)
#   win::cmark_gfm   cmark-gfm      (Markdown, with the GitHub extensions)
#
# Each source package is pinned to one Debian version, the one whose binary
# packages the Linux build links, and to the SHA-256 digest of its .dsc file.
# `apt-get source` fetches it (the deb-src entries come from
# scripts/install-deps.sh) and checks the files against the signed archive
# index; dpkg-source then checks every tarball against the .dsc and applies
# Debian's patches. Only the libraries are built, never their tests or tools.
#
# Everything lives under ${CMAKE_BINARY_DIR}/windows-libraries: the fetched
# files in sources/, each library installed in <package>-<version>/ with a
# stamp that names what it was built from. A configure that finds a matching
# stamp builds nothing, so a fresh CMake cache in a kept build folder (CI's
# cache) reuses the libraries; a changed pin, compiler or recipe (this file)
# rebuilds them.

set(QUORVEL_WINDOWS_LIBRARIES_DIR ${CMAKE_BINARY_DIR}/windows-libraries)
set(_qv_libs_downloads ${QUORVEL_WINDOWS_LIBRARIES_DIR}/sources)
set(_qv_libs_work ${QUORVEL_WINDOWS_LIBRARIES_DIR}/work)
file(READ ${CMAKE_CURRENT_LIST_FILE} _qv_libs_recipes)
cmake_host_system_information(RESULT _qv_libs_jobs QUERY NUMBER_OF_LOGICAL_CORES)

# Runs one step of a library's build; its output goes to a log file that is
# shown when the step fails.
function(_qv_libs_run library step)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY" "COMMAND")
  set(log ${_qv_libs_work}/${library}-${step}.log)
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ ${log} output)
    string(LENGTH "${output}" length)
    if(length GREATER 6000)
      math(EXPR start "${length} - 6000")
      string(SUBSTRING "${output}" ${start} -1 output)
    endif()
    message(FATAL_ERROR "${library}: ${step} failed (${result}), see ${log}:\n${output}")
  endif()
endfunction()

# Fetches (once) and unpacks Debian's source package <package>=<version> into
# a fresh folder, returned in <out_dir>.
function(_qv_libs_debian_source package version dsc_sha256 out_dir)
  # File names carry the version without its epoch.
  string(REGEX REPLACE "^[0-9]+:" "" file_version "${version}")
  set(dsc ${_qv_libs_downloads}/${package}_${file_version}.dsc)
  set(digest "")
  if(EXISTS ${dsc})
    file(SHA256 ${dsc} digest)
  endif()
  if(NOT digest STREQUAL dsc_sha256)
    file(MAKE_DIRECTORY ${_qv_libs_downloads})
    find_program(QUORVEL_APT_GET apt-get REQUIRED)
    message(STATUS "Fetching Debian's source package ${package} ${version}")
    # --only-source: a binary package of the same name must not redirect the
    # request to another source package.
    _qv_libs_run(${package} fetch WORKING_DIRECTORY ${_qv_libs_downloads}
      COMMAND ${QUORVEL_APT_GET} source --download-only --only-source -qq ${package}=${version})
    file(SHA256 ${dsc} digest)
    if(NOT digest STREQUAL dsc_sha256)
      message(FATAL_ERROR "${dsc} has SHA-256 ${digest}, pinned is ${dsc_sha256}")
    endif()
  endif()
  find_program(QUORVEL_DPKG_SOURCE dpkg-source REQUIRED)
  set(dir ${_qv_libs_work}/${package}-source)
  file(REMOVE_RECURSE ${dir})
  _qv_libs_run(${package} unpack WORKING_DIRECTORY ${_qv_libs_work}
    COMMAND ${QUORVEL_DPKG_SOURCE} --no-copy -x ${dsc} ${dir})
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()

# Sets <needed> when the library must be built into <prefix>: its stamp is
# missing or names another source, compiler or recipe.
function(_qv_libs_needs_build prefix key needed)
  set(stamp "")
  if(EXISTS ${prefix}/quorvel-build.stamp)
    file(READ ${prefix}/quorvel-build.stamp stamp)
  endif()
  if(stamp STREQUAL key)
    set(${needed} FALSE PARENT_SCOPE)
  else()
    file(REMOVE_RECURSE ${prefix})
    file(MAKE_DIRECTORY ${_qv_libs_work})
    set(${needed} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(_qv_libs_done package prefix key)
  file(WRITE ${prefix}/quorvel-build.stamp "${key}")
  # The unpacked sources and the build tree are not needed any more; the
  # fetched files stay for a rebuild.
  file(REMOVE_RECURSE ${_qv_libs_work}/${package}-source ${_qv_libs_work}/${package}-build)
endfunction()

# Configures and builds a CMake project of a source package with the same
# MinGW toolchain; with TARGETS only those targets are built (and nothing
# installed), otherwise the project is installed into <prefix>.
function(_qv_libs_cmake_build package source_dir prefix)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ARGS;TARGETS")
  set(build_dir ${_qv_libs_work}/${package}-build)
  _qv_libs_run(${package} configure WORKING_DIRECTORY ${_qv_libs_work}
    COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${build_dir} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${prefix} -DBUILD_SHARED_LIBS=OFF
      # Some of these projects still ask for CMake 2.x policies.
      -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -Wno-dev
      ${arg_ARGS})
  if(arg_TARGETS)
    _qv_libs_run(${package} build WORKING_DIRECTORY ${_qv_libs_work}
      COMMAND ${CMAKE_COMMAND} --build ${build_dir} --parallel ${_qv_libs_jobs} --target ${arg_TARGETS})
  else()
    _qv_libs_run(${package} build WORKING_DIRECTORY ${_qv_libs_work}
      COMMAND ${CMAKE_COMMAND} --build ${build_dir} --parallel ${_qv_libs_jobs} --target install)
  endif()
endfunction()

# The key of a library's stamp: the source, the compiler and the library's
# own section of this file (from its "# <package> ---" line to the next such
# line), so that changing one recipe rebuilds that library alone.
macro(_qv_libs_key package version dsc_sha256)
  string(FIND "${_qv_libs_recipes}" "\n# ${package} " recipe_start)
  if(recipe_start LESS 0)
    message(FATAL_ERROR "No section for ${package} in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  string(SUBSTRING "${_qv_libs_recipes}" ${recipe_start} -1 recipe)
  string(FIND "${recipe}" "---\n" recipe_end)
  math(EXPR recipe_end "${recipe_end} + 4")
  string(SUBSTRING "${recipe}" ${recipe_end} -1 recipe)
  string(FIND "${recipe}" "---\n" recipe_end)
  if(recipe_end GREATER_EQUAL 0)
    string(SUBSTRING "${recipe}" 0 ${recipe_end} recipe)
  endif()
  string(SHA256 recipe "${recipe}")
  set(key "${package}=${version} dsc=${dsc_sha256} cc=${CMAKE_C_COMPILER_ID}-${CMAKE_C_COMPILER_VERSION} recipe=${recipe}\n")
endmacro()

# An imported static library of a prefix.
function(_qv_libs_import target library include_dir)
  file(MAKE_DIRECTORY ${include_dir})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library}
    INTERFACE_INCLUDE_DIRECTORIES ${include_dir}
    # Their headers are not ours to warn about.
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${include_dir})
endfunction()

# zlib ------------------------------------------------------------------------
set(QUORVEL_WIN_ZLIB_VERSION "1:1.2.13.dfsg-1")
set(zlib_dsc_sha256 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8)
set(zlib_prefix ${QUORVEL_WINDOWS_LIBRARIES_DIR}/zlib-1.2.13.dfsg-1)
_qv_libs_key(zlib ${QUORVEL_WIN_ZLIB_VERSION} ${zlib_dsc_sha256})
_qv_libs_needs_build(${zlib_prefix} "${key}" needed)
if(needed)
  _qv_libs_debian_source(zlib ${QUORVEL_WIN_ZLIB_VERSION} ${zlib_dsc_sha256} source_dir)
  # Only the static library: Debian's sources leave out win32/, which the
  # DLL's resources come from.
  _qv_libs_cmake_build(zlib ${source_dir} ${zlib_prefix} TARGETS zlibstatic)
  file(COPY ${source_dir}/zlib.h ${_qv_libs_work}/zlib-build/zconf.h DESTINATION ${zlib_prefix}/include)
  file(COPY ${_qv_libs_work}/zlib-build/libzlibstatic.a DESTINATION ${zlib_prefix}/lib)
  _qv_libs_done(zlib ${zlib_prefix} "${key}")
endif()
_qv_libs_import(win::zlib ${zlib_prefix}/lib/libzlibstatic.a ${zlib_prefix}/include)

# brotli (decoder) ------------------------------------------------------------
set(QUORVEL_WIN_BROTLI_VERSION "1.0.9-2")
set(brotli_dsc_sha256 8c4c86748ec9770e08b60233d658593650444b04a452dc5b607ed5b5537b683e)
set(brotli_prefix ${QUORVEL_WINDOWS_LIBRARIES_DIR}/brotli-1.0.9-2)
_qv_libs_key(brotli ${QUORVEL_WIN_BROTLI_VERSION} ${brotli_dsc_sha256})
_qv_libs_needs_build(${brotli_prefix} "${key}" needed)
if(needed)
  _qv_libs_debian_source(brotli ${QUORVEL_WIN_BROTLI_VERSION} ${brotli_dsc_sha256} source_dir)
  # Only the decoder: the encoder runs at build time, on the build machine.
  _qv_libs_cmake_build(brotli ${source_dir} ${brotli_prefix}
    ARGS -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=ON
    TARGETS brotlidec-static brotlicommon-static)
  file(COPY ${source_dir}/c/include/brotli DESTINATION ${brotli_prefix}/include)
  file(COPY ${_qv_libs_work}/brotli-build/libbrotlidec-static.a ${_qv_libs_work}/brotli-build/libbrotlicommon-static.a
       DESTINATION ${brotli_prefix}/lib)
  _qv_libs_done(brotli ${brotli_prefix} "${key}")
endif()
_qv_libs_import(win::brotlicommon ${brotli_prefix}/lib/libbrotlicommon-static.a ${brotli_prefix}/include)
_qv_libs_import(win::brotlidec ${brotli_prefix}/lib/libbrotlidec-static.a ${brotli_prefix}/include)
set_target_properties(win::brotlidec PROPERTIES INTERFACE_LINK_LIBRARIES win::brotlicommon)

# libsodium (autotools) -------------------------------------------------------
set(QUORVEL_WIN_SODIUM_VERSION "1.0.18-1+deb12u1")
set(sodium_dsc_sha256 2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4)
set(sodium_prefix ${QUORVEL_WINDOWS_LIBRARIES_DIR}/libsodium-1.0.18-1+deb12u1)
_qv_libs_key(libsodium ${QUORVEL_WIN_SODIUM_VERSION} ${sodium_dsc_sha256})
_qv_libs_needs_build(${sodium_prefix} "${key}" needed)
if(needed)
  _qv_libs_debian_source(libsodium ${QUORVEL_WIN_SODIUM_VERSION} ${sodium_dsc_sha256} source_dir)
  set(cc ${CMAKE_C_COMPILER})
  if(DEFINED ENV{CMAKE_C_COMPILER_LAUNCHER})
    set(cc "$ENV{CMAKE_C_COMPILER_LAUNCHER} ${cc}")
  endif()
  # The source package carries no generated configure script; Debian's own
  # build makes it the same way.
  _qv_libs_run(libsodium autoreconf WORKING_DIRECTORY ${source_dir} COMMAND autoreconf -fi)
  set(build_dir ${_qv_libs_work}/libsodium-build)
  file(MAKE_DIRECTORY ${build_dir})
  # --disable-ssp: the stack protector would need MinGW's libssp beside
  # every program.
  _qv_libs_run(libsodium configure WORKING_DIRECTORY ${build_dir}
    COMMAND ${source_dir}/configure --host=${QUORVEL_MINGW_TRIPLE} --prefix=${sodium_prefix}
      --disable-shared --enable-static --disable-ssp --disable-dependency-tracking --disable-silent-rules
      CC=${cc})
  _qv_libs_run(libsodium build WORKING_DIRECTORY ${build_dir}
    COMMAND make -j${_qv_libs_jobs} -C src/libsodium install)
  _qv_libs_done(libsodium ${sodium_prefix} "${key}")
endif()
_qv_libs_import(win::sodium ${sodium_prefix}/lib/libsodium.a ${sodium_prefix}/include)
set_target_properties(win::sodium PROPERTIES INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  # randombytes reads the system's generator (RtlGenRandom).
  INTERFACE_LINK_LIBRARIES advapi32)

# libarchive (zlib only) ------------------------------------------------------
set(QUORVEL_WIN_ARCHIVE_VERSION "3.6.2-1+deb12u5")
set(archive_dsc_sha256 aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216)
set(archive_prefix ${QUORVEL_WINDOWS_LIBRARIES_DIR}/libarchive-3.6.2-1+deb12u5)
_qv_libs_key(libarchive ${QUORVEL_WIN_ARCHIVE_VERSION} ${archive_dsc_sha256})
_qv_libs_needs_build(${archive_prefix} "${key}" needed)
if(needed)
  _qv_libs_debian_source(libarchive ${QUORVEL_WIN_ARCHIVE_VERSION} ${archive_dsc_sha256} source_dir)
  set(off)
  foreach(option MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX PCRE2POSIX LIBGCC
                 CNG TAR CPIO CAT XATTR ACL ICONV TEST INSTALL WERROR)
    list(APPEND off -DENABLE_${option}=OFF)
  endforeach()
  _qv_libs_cmake_build(libarchive ${source_dir} ${archive_prefix}
    ARGS ${off} -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE
      -DZLIB_INCLUDE_DIR=${zlib_prefix}/include -DZLIB_LIBRARY=${zlib_prefix}/lib/libzlibstatic.a
    TARGETS archive_static)
  file(COPY ${source_dir}/libarchive/archive.h ${source_dir}/libarchive/archive_entry.h
       DESTINATION ${archive_prefix}/include)
  file(COPY ${_qv_libs_work}/libarchive-build/libarchive/libarchive_static.a DESTINATION ${archive_prefix}/lib)
  _qv_libs_done(libarchive ${archive_prefix} "${key}")
endif()
_qv_libs_import(win::archive ${archive_prefix}/lib/libarchive_static.a ${archive_prefix}/include)
set_target_properties(win::archive PROPERTIES INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES win::zlib)

# cmark-gfm with its extensions -----------------------------------------------
set(QUORVEL_WIN_CMARK_GFM_VERSION "0.29.0.gfm.6-6")
set(cmark_dsc_sha256 c51b9825d73bb2211e5b899ca908472a5805d64dc73e08b74e75d2fce3e633ee)
set(cmark_prefix ${QUORVEL_WINDOWS_LIBRARIES_DIR}/cmark-gfm-0.29.0.gfm.6-6)
_qv_libs_key(cmark-gfm ${QUORVEL_WIN_CMARK_GFM_VERSION} ${cmark_dsc_sha256})
_qv_libs_needs_build(${cmark_prefix} "${key}" needed)
if(needed)
  _qv_libs_debian_source(cmark-gfm ${QUORVEL_WIN_CMARK_GFM_VERSION} ${cmark_dsc_sha256} source_dir)
  # Debian's patches install the library's inner headers (buffer, houdini,
  # render) in include/cmark-gfm, which the Markdown renderer uses.
  _qv_libs_cmake_build(cmark-gfm ${source_dir} ${cmark_prefix}
    ARGS -DCMARK_TESTS=OFF -DCMARK_SHARED=OFF -DCMARK_STATIC=ON)
  # Those headers include the generated config.h from their own folder;
  # Debian's package puts it there as well.
  file(COPY ${_qv_libs_work}/cmark-gfm-build/src/config.h DESTINATION ${cmark_prefix}/include/cmark-gfm)
  _qv_libs_done(cmark-gfm ${cmark_prefix} "${key}")
endif()
_qv_libs_import(win::cmark_gfm_core ${cmark_prefix}/lib/libcmark-gfm.a ${cmark_prefix}/include)
set_target_properties(win::cmark_gfm_core PROPERTIES INTERFACE_COMPILE_DEFINITIONS CMARK_GFM_STATIC_DEFINE)
_qv_libs_import(win::cmark_gfm ${cmark_prefix}/lib/libcmark-gfm-extensions.a ${cmark_prefix}/include)
set_target_properties(win::cmark_gfm PROPERTIES INTERFACE_COMPILE_DEFINITIONS CMARK_GFM_EXTENSIONS_STATIC_DEFINE
  INTERFACE_LINK_LIBRARIES win::cmark_gfm_core)
