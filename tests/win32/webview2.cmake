# The WebView2 host against our stand-in loader, which lies beside the test
# program as WebView2Loader.dll, where the host looks for the loader. The
# host's parent is a real top-level window, so the program runs with a
# display.
add_executable(webview2_host_win32_tests webview2_host_test.cpp)
target_link_libraries(webview2_host_win32_tests PRIVATE qv_webview2_host qv_platform nlohmann_json::nlohmann_json
  ole32 GTest::gtest GTest::gtest_main)
add_dependencies(webview2_host_win32_tests webview2_stand_in)
add_custom_command(TARGET webview2_host_win32_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:webview2_stand_in>
          $<TARGET_FILE_DIR:webview2_host_win32_tests>/WebView2Loader.dll)
# The SDK's own loader too, in a folder of its own.
add_custom_command(TARGET webview2_host_win32_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUORVEL_WEBVIEW2_LOADER_DLL}
          $<TARGET_FILE_DIR:webview2_host_win32_tests>/webview2-sdk-loader/WebView2Loader.dll)
quorvel_warnings(webview2_host_win32_tests)
# A prefix of its own: Wine's desktop process keeps the display it was first
# started with, and the tests without a display share the build's prefix.
quorvel_wine_display_test(webview2_host_win32_tests host)
