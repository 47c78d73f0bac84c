# The WebView2 SDK (NuGet package Microsoft.Web.WebView2), restored at build
# time by scripts/fetch-webview2-sdk.sh and handed over as
# -DPLEXORA_WEBVIEW2_SDK=<the package's folder>. None of its files are in the
# repository.
#   plexora_webview2            its headers (as system headers: not ours to warn about)
#   PLEXORA_WEBVIEW2_LOADER     the x64 WebView2Loader.dll that ships beside plexora.exe
#   PLEXORA_WEBVIEW2_LICENSE    the package's licence text, which ships with the loader
set(PLEXORA_WEBVIEW2_SDK "" CACHE PATH "the restored Microsoft.Web.WebView2 package folder")
if(NOT EXISTS "${PLEXORA_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK is missing: build through scripts/build-windows.sh, "
                      "which restores it (scripts/fetch-webview2-sdk.sh).")
endif()
add_library(plexora_webview2 INTERFACE)
target_include_directories(plexora_webview2 SYSTEM INTERFACE
  ${PLEXORA_WEBVIEW2_SDK}/build/native/include
  ${PROJECT_SOURCE_DIR}/core/windows/webview2-shim)
set(PLEXORA_WEBVIEW2_LOADER ${PLEXORA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
set(PLEXORA_WEBVIEW2_LICENSE ${PLEXORA_WEBVIEW2_SDK}/LICENSE.txt)
