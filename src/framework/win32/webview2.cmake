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

# WebView2's loader is loaded at run time from the executable's folder: the
# package's own WebView2Loader.dll goes beside "Quorvel Go.exe". Deferred to
# the end of the top-level directory, where the executable's target exists.
function(quorvel_ship_webview2_loader)
  if(NOT TARGET quorvel_go)
    return()
  endif()
  add_custom_target(webview2_loader_beside_app ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUORVEL_WEBVIEW2_LOADER_DLL}
            $<TARGET_FILE_DIR:quorvel_go>/WebView2Loader.dll
    COMMENT "Shipping WebView2Loader.dll beside the executable"
    VERBATIM)
  add_dependencies(webview2_loader_beside_app quorvel_go)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvel_ship_webview2_loader)
