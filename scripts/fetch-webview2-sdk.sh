#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned)
# with the machine's dotnet client into a cache outside the clone, and prints
# the package's folder on its last line:
#   ${PLEXORA_WINDOWS_DEPS_CACHE:-~/.cache/plexora/windows-deps}/webview2/<version>/...
set -euo pipefail
version=1.0.4314.35
cache="${PLEXORA_WINDOWS_DEPS_CACHE:-$HOME/.cache/plexora/windows-deps}/webview2"
package="$cache/packages/microsoft.web.webview2/$version"
if [[ ! -f "$package/build/native/include/WebView2.h" ]]; then
  command -v dotnet >/dev/null || { echo "fetch-webview2-sdk: dotnet is needed to restore the WebView2 SDK" >&2; exit 1; }
  project="$cache/restore"
  mkdir -p "$project"
  # A project that only names the package: restoring it fetches the package.
  cat > "$project/webview2-sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
PROJECT
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$project/webview2-sdk.csproj" \
    --packages "$cache/packages" >&2
fi
echo "$package"
