# The WebView2 SDK, pinned in shell/windows/webview2-sdk.csproj and restored with the machine's
# dotnet CLI into $DUVAREL_WEBVIEW2_CACHE (default ~/.cache/duvarel/webview2); a restored version is
# reused without the network. Only WebView2.h is used: the loader is opened at run time
# (LoadLibraryW), so no import library is linked, and the SDK's options header needs MSVC's WRL.
set(webview2_project ${CMAKE_SOURCE_DIR}/shell/windows/webview2-sdk.csproj)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${webview2_project})
file(READ ${webview2_project} webview2_project_text)
string(REGEX MATCH "Microsoft\\.Web\\.WebView2\" Version=\"([0-9.]+)\"" _ "${webview2_project_text}")
set(DUVAREL_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
if(NOT DUVAREL_WEBVIEW2_VERSION)
  message(FATAL_ERROR "no Microsoft.Web.WebView2 version in ${webview2_project}")
endif()

if(DEFINED ENV{DUVAREL_WEBVIEW2_CACHE})
  set(webview2_cache $ENV{DUVAREL_WEBVIEW2_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(webview2_cache $ENV{XDG_CACHE_HOME}/duvarel/webview2)
else()
  set(webview2_cache $ENV{HOME}/.cache/duvarel/webview2)
endif()
set(webview2_native ${webview2_cache}/packages/microsoft.web.webview2/${DUVAREL_WEBVIEW2_VERSION}/build/native)

if(NOT EXISTS ${webview2_native}/include/WebView2.h OR NOT EXISTS ${webview2_native}/x64/WebView2Loader.dll)
  find_program(DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DOTNET)
    message(FATAL_ERROR "the Windows client needs the dotnet CLI to restore the WebView2 SDK")
  endif()
  # Restored from a copy: the restore writes its own files beside the project.
  set(restore_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
  file(MAKE_DIRECTORY ${restore_dir})
  configure_file(${webview2_project} ${restore_dir}/webview2-sdk.csproj COPYONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${DUVAREL_WEBVIEW2_VERSION}")
  # NuGet's own download cache goes beside the restored packages, not to the home folder.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env NUGET_HTTP_CACHE_PATH=${webview2_cache}/http-cache
                          NUGET_PLUGINS_CACHE_PATH=${webview2_cache}/plugins-cache
                          ${DOTNET} restore ${restore_dir}/webview2-sdk.csproj
                          --packages ${webview2_cache}/packages --nologo
                  RESULT_VARIABLE restore_result OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${webview2_native}/include/WebView2.h)
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${DUVAREL_WEBVIEW2_VERSION} failed:\n${restore_output}")
  endif()
endif()

# WebView2.h names <EventToken.h>; mingw-w64 ships it as eventtoken.h.
set(webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(WRITE ${webview2_compat}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
add_library(WebView2::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(WebView2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${webview2_compat};${webview2_native}/include"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${webview2_native}/include")
set(DUVAREL_WEBVIEW2_LOADER ${webview2_native}/x64/WebView2Loader.dll)
