# The WebView2 SDK (NuGet package Microsoft.Web.WebView2), restored with the
# machine's `dotnet` client into the build folder at configure time and kept
# there: a later configure finds it and does not ask the registry again. The
# SDK is never part of the source tree.
#
# Defines:
#   win::webview2_headers          INTERFACE target with the SDK's include folder
#   QUORVEL_WEBVIEW2_TARGET_VERSION  the runtime release the SDK was made for
#   QUORVEL_WEBVIEW2_LOADER_DLL    the package's x64 WebView2Loader.dll, shipped
#                                  beside the executable and loaded at run time
#                                  (no import library is linked)

set(QUORVEL_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING "Version of the Microsoft.Web.WebView2 package")

set(webview2_root ${CMAKE_BINARY_DIR}/webview2-sdk/${QUORVEL_WEBVIEW2_VERSION})
set(webview2_package ${webview2_root}/packages/microsoft.web.webview2/${QUORVEL_WEBVIEW2_VERSION})
set(webview2_native ${webview2_package}/build/native)

if(NOT EXISTS ${webview2_native}/include/WebView2.h OR NOT EXISTS ${webview2_native}/x64/WebView2Loader.dll)
  find_program(QUORVEL_DOTNET dotnet)
  if(NOT QUORVEL_DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the .NET SDK's `dotnet` client, which is not on PATH")
  endif()
  # A project that only references the package: `dotnet restore` fetches it
  # (checking the registry's signature and hash) into our own packages folder.
  # The exact version is pinned with brackets, so no other is ever taken.
  set(restore_dir ${webview2_root}/restore)
  file(MAKE_DIRECTORY ${restore_dir})
  file(WRITE ${restore_dir}/webview2-sdk.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>net$(NETCoreAppMaximumVersion)</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"[${QUORVEL_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QUORVEL_WEBVIEW2_VERSION} into ${webview2_root}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${QUORVEL_DOTNET} restore ${restore_dir}/webview2-sdk.csproj --packages ${webview2_root}/packages
    WORKING_DIRECTORY ${restore_dir}
    RESULT_VARIABLE restore_result
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${webview2_native}/include/WebView2.h)
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${QUORVEL_WEBVIEW2_VERSION} failed:\n${restore_output}")
  endif()
endif()

# WebView2.h includes "EventToken.h", which MinGW-w64 ships in lower case; on
# a case-sensitive file system a one-line header of ours points to it.
set(webview2_compat ${webview2_root}/compat)
file(MAKE_DIRECTORY ${webview2_compat})
file(CONFIGURE OUTPUT ${webview2_compat}/EventToken.h CONTENT "#include <eventtoken.h>\n")

if(NOT TARGET win::webview2_headers)
  add_library(webview2_headers INTERFACE)
  add_library(win::webview2_headers ALIAS webview2_headers)
  target_include_directories(webview2_headers SYSTEM INTERFACE ${webview2_native}/include ${webview2_compat})
endif()

# The runtime release the SDK was made for, as its options header names it:
# the host asks the loader for at least that runtime.
file(STRINGS ${webview2_native}/include/WebView2EnvironmentOptions.h webview2_target_line
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT webview2_target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "The WebView2 SDK ${QUORVEL_WEBVIEW2_VERSION} names no target runtime version")
endif()
set(QUORVEL_WEBVIEW2_TARGET_VERSION ${CMAKE_MATCH_1})

set(QUORVEL_WEBVIEW2_LOADER_DLL ${webview2_native}/x64/WebView2Loader.dll)
