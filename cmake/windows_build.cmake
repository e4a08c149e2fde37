# The Windows build (MinGW-w64 cross build, see cmake/mingw-w64-x86_64.cmake):
# every library that does not need the web view, their tests (run under
# Wine), and a small "Quorvel Go.exe" with the Windows resources.
#
# The C libraries that Debian ships for Linux only (brotli, libsodium,
# libarchive, cmark-gfm), and zlib with them, are cross-built from Debian's
# source packages by cmake/windows_libraries.cmake; the WebView2 SDK comes
# from NuGet (cmake/webview2_sdk.cmake); libcurl is not needed: the Windows
# platform layer uses WinHTTP.
#
# The framework's portable core is built with its Win32 backend
# (src/framework/win32/) and the web view on WebView2, with the plugins
# whose code does not draw on GTK or D-Bus, the dialogs, notifications and
# updater with their Windows halves, the shell's commands and its start-up,
# and the web build's asset table.

find_package(Threads REQUIRED)

# zlib, brotli, libsodium, libarchive and cmark-gfm, cross-built from
# Debian's source packages into the build folder (win::… targets).
include(${CMAKE_CURRENT_LIST_DIR}/windows_libraries.cmake)

# Windows 10 is the oldest system the shell supports.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  # localtime_r and gmtime_r, which the logging code uses, as MinGW-w64's
  # <time.h> offers them.
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# Header-only libraries come from the build machine's Debian packages
# (nlohmann-json3-dev, libasio-dev); only their folders are put on the path,
# never /usr/include as a whole.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
endforeach()

add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_headers})

add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${host_headers})
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio_standalone INTERFACE Threads::Threads ws2_32 mswsock)

set(src ${PROJECT_SOURCE_DIR}/src)

add_library(qv_util STATIC ${src}/util/glob.cpp ${src}/util/semver.cpp ${src}/util/text.cpp ${src}/util/uuid.cpp)
target_include_directories(qv_util PUBLIC ${src})
target_link_libraries(qv_util PRIVATE win::sodium)
quorvel_warnings(qv_util)

add_library(qv_logging STATIC
  ${src}/logging/log.cpp
  ${src}/logging/filter.cpp
  ${src}/logging/line_format.cpp
  ${src}/logging/file_writer.cpp
  ${src}/logging/subscriber.cpp
)
target_include_directories(qv_logging PUBLIC ${src})
target_link_libraries(qv_logging PUBLIC Threads::Threads)
quorvel_warnings(qv_logging)

add_library(qv_async STATIC ${src}/async/runtime.cpp)
target_include_directories(qv_async PUBLIC ${src})
target_link_libraries(qv_async PUBLIC asio_standalone)
quorvel_warnings(qv_async)

# The Windows implementations of the platform interfaces.
add_subdirectory(${src}/platform/win32 ${CMAKE_BINARY_DIR}/src/platform)

# The framework: its portable core and the Win32 window backend.
include(${PROJECT_SOURCE_DIR}/cmake/scripts.cmake)
add_subdirectory(${src}/framework/win32 ${CMAKE_BINARY_DIR}/src/framework)

# The web view on WebView2 (its SDK restored into the build folder).
include(${src}/framework/win32/webview2.cmake)

# The shell's wire types and the parts of the shell that stand on the
# platform layer alone: the application finder, WSL paths and the WSL launch
# script, the port choice, the database path, the token import and the
# credential check, the proxy bypass, the log set-up, the server child's line
# readers and exit watcher, the readiness wait, and Markdown.
add_library(qv_shell_wire STATIC
  ${src}/shell/json_wire.cpp
  ${src}/shell/types.cpp
  ${src}/shell/lib/type_descriptions.cpp
)
target_include_directories(qv_shell_wire PUBLIC ${src})
target_link_libraries(qv_shell_wire PUBLIC nlohmann_json::nlohmann_json qv_util)
quorvel_warnings(qv_shell_wire)

add_library(qv_shell_desktop STATIC
  ${src}/shell/os/path_parts.cpp
  ${src}/shell/os/windows.cpp
  ${src}/shell/wsl_path.cpp
  ${src}/shell/cli/install_source.cpp
  ${src}/shell/cli/wsl_script.cpp
  ${src}/shell/cli/port.cpp
  ${src}/shell/cli/database_path.cpp
  ${src}/shell/lib/fatal.cpp
  ${src}/shell/lib/no_proxy.cpp
  ${src}/shell/cli/readiness.cpp
  ${src}/shell/cli/supervision.cpp
  ${src}/shell/credentials.cpp
  ${src}/shell/logging.cpp
  ${src}/shell/token_import.cpp
  ${src}/shell/cmark_library.cpp
  ${src}/shell/markdown.cpp
)
target_include_directories(qv_shell_desktop PUBLIC ${src})
target_link_libraries(qv_shell_desktop PUBLIC qv_shell_wire qv_platform qv_logging qv_async qv_util
  PRIVATE win::cmark_gfm)
quorvel_warnings(qv_shell_desktop)
set(QUORVEL_WSL_INSTALL_URL "https://downloads.quorvel.dev/go4/install" CACHE STRING
    "Install script of the server inside WSL")
set(QUORVEL_WSL_INSTALL_SHA256 "" CACHE STRING "SHA-256 digest (hex) of that install script")
set_source_files_properties(${src}/shell/cli/install_source.cpp PROPERTIES COMPILE_DEFINITIONS
  "QUORVEL_WSL_INSTALL_URL=\"${QUORVEL_WSL_INSTALL_URL}\";QUORVEL_WSL_INSTALL_SHA256=\"${QUORVEL_WSL_INSTALL_SHA256}\"")

# The settings' file layer: one key-value store in one file, read without
# trusting what lies at the path and saved atomically. Which stores exist
# is the store plugin's business and stays out with the framework.
add_library(qv_store_file STATIC ${src}/plugins/store/store_file.cpp)
target_include_directories(qv_store_file PUBLIC ${src})
target_link_libraries(qv_store_file PUBLIC nlohmann_json::nlohmann_json qv_async qv_logging qv_platform)
quorvel_warnings(qv_store_file)

# The framework's plugins whose code is portable or stands on the platform
# layer alone, with the dialogs, the notifications and the title bar (its
# snap-layout flyout opened with the system's key press); the updater is a
# library of its own below.
set(plugins ${src}/plugins)
foreach(plugin clipboard deep_link http opener os_info process shell store title_bar window_state)
  quorvel_embed_script(src/plugins/${plugin}/${plugin}.js kPageScript qv::plugins::${plugin}
    plugins/${plugin}/${plugin}.hpp ${plugin}_script)
endforeach()
add_library(qv_plugins STATIC
  ${plugins}/clipboard/clipboard.cpp
  ${plugins}/deep_link/deep_link.cpp
  ${plugins}/http/http.cpp
  ${plugins}/opener/opener.cpp
  ${plugins}/os_info/os_info.cpp
  ${plugins}/process/process.cpp
  ${plugins}/shell/shell.cpp
  ${plugins}/single_instance/single_instance.cpp
  ${plugins}/store/store.cpp
  ${plugins}/store/store_plugin.cpp
  ${plugins}/title_bar/title_bar.cpp
  ${plugins}/window_state/window_state.cpp
  ${clipboard_script}
  ${deep_link_script}
  ${http_script}
  ${opener_script}
  ${os_info_script}
  ${process_script}
  ${shell_script}
  ${store_script}
  ${title_bar_script}
  ${window_state_script}
)
target_include_directories(qv_plugins PUBLIC ${src})
target_link_libraries(qv_plugins PUBLIC qv_framework qv_store_file qv_platform qv_logging qv_async qv_util)
quorvel_warnings(qv_plugins)
# The notifications, as balloons of the notification area, and the title
# bar's snap-layout flyout, opened with the system's key press.
quorvel_embed_script(src/plugins/notification/notification.js kPageScript qv::plugins::notification
  plugins/notification/notification.hpp notification_script)
target_sources(qv_plugins PRIVATE
  ${plugins}/notification/notification.cpp
  ${plugins}/title_bar/snap_layouts_win32.cpp
  ${notification_script}
)

# The dialog plugin: its commands with the task dialog and the item dialogs
# of the shell (COM).
quorvel_embed_script(src/plugins/dialog/dialog.js kPageScript qv::plugins::dialog plugins/dialog/dialog.hpp
  dialog_script)
target_sources(qv_plugins PRIVATE ${plugins}/dialog/dialog.cpp ${plugins}/dialog/dialog_win32.cpp ${dialog_script})
target_link_libraries(qv_plugins PRIVATE ole32 shell32 uuid)

# The shell's parts that go through the framework's application handle: the
# server's launch with its event stream and output monitor, its start with
# the readiness wait, its kill, and the settings accessors on the store
# plugin's registry of open stores.
add_library(qv_shell_server STATIC
  ${src}/shell/cli/event_stream.cpp
  ${src}/shell/cli/launch.cpp
  ${src}/shell/cli/output_monitor.cpp
  ${src}/shell/lib/kill_sidecar.cpp
  ${src}/shell/server.cpp
)
target_include_directories(qv_shell_server PUBLIC ${src})
target_link_libraries(qv_shell_server PUBLIC qv_shell_desktop qv_plugins qv_framework qv_platform qv_logging qv_async)
quorvel_warnings(qv_shell_server)
# GCC reports a false mismatched-new-delete on Asio's coroutine frames here
# (the frame's own operator new/delete pair), as in the Linux build.
set_source_files_properties(${src}/shell/cli/output_monitor.cpp PROPERTIES
  COMPILE_OPTIONS "-Wno-mismatched-new-delete")

# The shell's command registry with the command bodies and the windows'
# set-up.
add_library(qv_shell_commands STATIC
  ${src}/shell/app.cpp
  ${src}/shell/cli/install_cli.cpp
  ${src}/shell/cli/version_check.cpp
  ${src}/shell/display_backend.cpp
  ${src}/shell/init.cpp
  ${src}/shell/lib/commands.cpp
  ${src}/shell/open_path.cpp
  ${src}/shell/screen.cpp
  ${src}/shell/webview_touch_plugin.cpp
  ${src}/shell/windows.cpp
)
target_include_directories(qv_shell_commands PUBLIC ${src})
target_link_libraries(qv_shell_commands PUBLIC qv_shell_server qv_shell_desktop qv_plugins qv_framework qv_platform)
quorvel_warnings(qv_shell_commands)

# The embedded asset table's lookups and brotli decoding. The framework's
# Windows backend links it rather than building asset_table.cpp again.
add_library(qv_asset_table STATIC ${src}/framework/asset_table.cpp)
target_include_directories(qv_asset_table PUBLIC ${src})
target_link_libraries(qv_asset_table PRIVATE win::brotlidec)
quorvel_warnings(qv_asset_table)

# The updater's release feed and the minisign check of a download
# (libsodium). Its network half waits for a streaming HTTP download in the
# Windows platform layer; the plugin and the installation stay out with the
# framework.
add_library(qv_updater_signature STATIC
  ${src}/plugins/updater/feed.cpp
  ${src}/plugins/updater/minisign.cpp
)
target_include_directories(qv_updater_signature PUBLIC ${src})
target_link_libraries(qv_updater_signature PUBLIC nlohmann_json::nlohmann_json win::sodium qv_util)
quorvel_warnings(qv_updater_signature)

# The updater plugin: the release feed and the download over WinHTTP
# (release_client.cpp on the platform layer's streaming GET), and the
# installation with libarchive (install.cpp, win32/install_win32.cpp). The
# release feed lists this build as "windows-x86_64".
quorvel_embed_script(src/plugins/updater/updater.js kPageScript qv::plugins::updater
  plugins/updater/updater.hpp updater_script)
add_library(qv_updater STATIC
  ${src}/plugins/updater/archive_library.cpp
  ${src}/plugins/updater/install.cpp
  ${src}/plugins/updater/release_client.cpp
  ${src}/plugins/updater/updater.cpp
  ${src}/plugins/updater/win32/install_win32.cpp
  ${updater_script}
)
target_include_directories(qv_updater PUBLIC ${src})
target_link_libraries(qv_updater PUBLIC qv_updater_signature qv_plugins qv_framework qv_platform qv_logging
  win::archive win::sodium)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" updater_target)
set_property(SOURCE ${src}/plugins/updater/release_client.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QV_UPDATER_TARGET="${updater_target}")
quorvel_warnings(qv_updater)

# The build-time programs (the asset embedder and the permission resolver)
# run on the build machine: the project builds them for it, configured in a
# folder of its own (cmake/host_tools.cmake), and the configuration and the
# web build below call them by their usual target names.
include(ExternalProject)
set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
set(host_embed_assets ${host_tools_dir}/tools/embed-assets/embed-assets)
set(host_acl_resolve ${host_tools_dir}/acl-resolve)
ExternalProject_Add(host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_tools_dir}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DQUORVEL_HOST_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${host_embed_assets} ${host_acl_resolve})
foreach(tool embed-assets acl-resolve)
  add_executable(${tool} IMPORTED)
endforeach()
set_target_properties(embed-assets PROPERTIES IMPORTED_LOCATION ${host_embed_assets})
set_target_properties(acl-resolve PROPERTIES IMPORTED_LOCATION ${host_acl_resolve})

# The application configuration and permission table, and the web build
# with its asset table, as in the Linux build.
add_subdirectory(${PROJECT_SOURCE_DIR}/config ${CMAKE_BINARY_DIR}/config)
include(${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake)
add_subdirectory(${PROJECT_SOURCE_DIR}/web ${CMAKE_BINARY_DIR}/web)

# The shell's start-up: the application's assembly, the application context
# and the start-up task.
add_library(qv_shell_startup STATIC
  ${src}/shell/app_context.cpp
  ${src}/shell/lib/broken_pipe_win32.cpp
  ${src}/shell/lib/run.cpp
  ${src}/shell/lib/startup.cpp
)
target_include_directories(qv_shell_startup PUBLIC ${src})
target_link_libraries(qv_shell_startup PUBLIC qv_shell_commands qv_shell_server qv_plugins qv_framework
  PRIVATE qv_app_config qv_updater)
quorvel_warnings(qv_shell_startup)

# The executable with its Windows resources.
add_subdirectory(${src}/main_win32_resources ${CMAKE_BINARY_DIR}/src)

if(QUORVEL_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests)
endif()
