# The web view of the Windows backend (WebView2) and its stand-in loader for
# tests. Included from the Windows build after the platform layer.

include(${PROJECT_SOURCE_DIR}/cmake/webview2_sdk.cmake)

add_library(qv_webview2_host STATIC ${PROJECT_SOURCE_DIR}/src/framework/win32/webview2_host.cpp)
target_include_directories(qv_webview2_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qv_webview2_host
  PUBLIC qv_platform
  PRIVATE win::webview2_headers nlohmann_json::nlohmann_json ole32 shlwapi)
target_compile_definitions(qv_webview2_host PRIVATE
  "QUORVEL_WEBVIEW2_TARGET_VERSION=L\"${QUORVEL_WEBVIEW2_TARGET_VERSION}\"")
quorvel_warnings(qv_webview2_host)

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/webview2-stand-in ${CMAKE_BINARY_DIR}/tools/webview2-stand-in)
