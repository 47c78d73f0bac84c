#!/usr/bin/env bash
# Cross-builds the C and C++ libraries Plexora links on Windows, static, from
# Debian's own source packages, into a prefix cached outside the clone:
#   ${PLEXORA_WINDOWS_DEPS_CACHE:-~/.cache/plexora/windows-deps}/<key>
# The key covers the source package versions and the cross compiler; within a
# prefix each library is built once (a stamp per library and recipe), so a
# second run on the same machine reuses it. Prints the prefix on its last
# line. zlib is Debian's binary package libz-mingw-w64-dev; minizip is built
# from zlib's source package.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
triple=x86_64-w64-mingw32
sources=(libjpeg-turbo openjpeg2 qpdf libsodium googletest freetype poppler)

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# apt-get source needs deb-src lines for the suites the machine installs from.
if ! apt-get source --print-uris qpdf >/dev/null 2>&1; then
  echo "build-windows-deps: adding Debian's source lines" >&2
  as_root tee /etc/apt/sources.list.d/plexora-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  as_root apt-get update -qq
fi

versions=""
for package in "${sources[@]}"; do
  version=$(apt-get source --print-uris "$package" 2>/dev/null | awk '/\.dsc/ {print $2}')
  [[ -n "$version" ]] || { echo "build-windows-deps: no source for $package" >&2; exit 1; }
  versions+="$version "
done
toolchain="$(${triple}-g++-posix --version | head -1) $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev nlohmann-json3-dev)"
key=$(printf '%s\n%s\n' "$versions" "$toolchain" | cat - "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)
cache="${PLEXORA_WINDOWS_DEPS_CACHE:-$HOME/.cache/plexora/windows-deps}"
prefix="$cache/$key"
work=$(mktemp -d "${TMPDIR:-/tmp}/plexora-windows-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
export PLEXORA_WINDOWS_PREFIX="$prefix"
# pkg-config sees the cross prefix and the mingw sysroot only.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig"
jobs=$(nproc)
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

# Unpacks the source package, Debian's patches applied, into $work/<package>:
# the newest version, or, when a mirror lacks its files (seen with a security
# update of zlib), the newest older one that it has.
fetch() {
  local version
  for version in "" $(apt-cache showsrc "$1" | sed -n 's/^Version: //p'); do
    rm -rf "$work/fetch" && mkdir "$work/fetch"
    if (cd "$work/fetch" && apt-get source -qq --download-only "$1${version:+=$version}" >/dev/null 2>&1); then
      dpkg-source -x "$work/fetch/$1"_*.dsc "$work/$1" >/dev/null
      return
    fi
    echo "build-windows-deps: no download of $1 ${version:-(newest)}; trying another version" >&2
  done
  return 1
}

started=$SECONDS

# Runs the recipe function `build_<name>` unless this prefix has it already;
# a recipe changed in this script, or given another `extra` key (a source
# version the prefix's key does not cover), is built again.
step() {
  local stamp
  stamp="$prefix/.built-$1-$({ declare -f "build_$1"; [[ -z "${2:-}" ]] || echo "$2"; } | sha256sum | cut -c1-12)"
  [[ -f "$stamp" ]] && return 0
  echo "build-windows-deps: building $1 into $prefix" >&2
  "build_$1"
  touch "$stamp"
  echo "build-windows-deps: $1 done after $((SECONDS - started)) s" >&2
}

# nlohmann-json is headers only: Debian's copy, inside the prefix so that the
# cross build never looks into the host's /usr/include.
build_nlohmann() {
    cp -r /usr/include/nlohmann "$prefix/include/"
    mkdir -p "$prefix/share/cmake"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# libjpeg-turbo: the library alone, with its SIMD code (nasm).
build_libjpeg() {
  fetch libjpeg-turbo
  cmake -Wno-dev -S "$work/libjpeg-turbo" -B "$work/jpeg-build" "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON >/dev/null
  cmake --build "$work/jpeg-build" --target jpeg-static -j"$jobs" >/dev/null
  cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/"
  cp "$work/libjpeg-turbo/jpeglib.h" "$work/libjpeg-turbo/jmorecfg.h" "$work/libjpeg-turbo/jerror.h" \
     "$work/jpeg-build/jconfig.h" "$prefix/include/"
  cat > "$prefix/lib/pkgconfig/libjpeg.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libjpeg
Description: libjpeg-turbo (static, Windows x86-64)
Version: $(sed -n 's/^#define LIBJPEG_TURBO_VERSION *//p' "$work/jpeg-build/jconfig.h")
Libs: -L\${libdir} -ljpeg
Cflags: -I\${includedir}
PC
}

# OpenJPEG: the library, no codec programs, tests or documents.
build_openjpeg() {
  fetch openjpeg2
  cmake -Wno-dev -S "$work/openjpeg2" -B "$work/openjpeg-build" "${cmake_cross[@]}" -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOC=OFF -DBUILD_STATIC_LIBS=ON >/dev/null
  cmake --build "$work/openjpeg-build" --target openjp2 -j"$jobs" >/dev/null
  cmake --install "$work/openjpeg-build" >/dev/null
  # The prefix holds the static library only, so its header says so itself:
  # poppler's build, which includes it, would otherwise call into a DLL.
  sed -i '1i #ifndef OPJ_STATIC\n#define OPJ_STATIC\n#endif' "$prefix"/include/openjpeg-*/openjpeg.h
}

# libsodium: its Debian source needs autoreconf; only what the update check
# and the fingerprints use is needed, but the minimal build keeps all of it.
build_libsodium() {
  fetch libsodium
  (cd "$work/libsodium" && autoreconf -fi >/dev/null 2>&1 && \
    ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static --enable-minimal \
      --disable-dependency-tracking CC="$triple-gcc-posix" >/dev/null && \
    make -C src/libsodium -j"$jobs" install >/dev/null && make install-pkgconfigDATA >/dev/null)
}

# qpdf: the library alone, static, with its own crypto. GCC 12 for mingw
# refuses rijndael.h's uint32_t without <cstdint>.
build_qpdf() {
  fetch qpdf
  cmake -S "$work/qpdf" -B "$work/qpdf-build" "${cmake_cross[@]}" -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF \
    -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF -DCMAKE_CXX_FLAGS="-include cstdint" >/dev/null
  cmake --build "$work/qpdf-build" --target libqpdf/libqpdf.a -j"$jobs" | grep -B2 -A10 'error' >&2 || true
  [[ -f "$work/qpdf-build/libqpdf/libqpdf.a" ]]
  mkdir -p "$prefix/include/qpdf"
  cp "$work"/qpdf/include/qpdf/*.h "$work"/qpdf/include/qpdf/*.hh "$prefix/include/qpdf/"
  cp "$work"/qpdf-build/include/qpdf/*.h* "$prefix/include/qpdf/" 2>/dev/null || true
  cp "$work/qpdf-build/libqpdf/libqpdf.a" "$prefix/lib/"
  cat > "$prefix/lib/pkgconfig/libqpdf.pc" <<PC
prefix=$prefix
Name: libqpdf
Description: qpdf library (static, Windows x86-64)
Version: $(sed -n 's/^Version: *//p' "$work/qpdf-build/libqpdf.pc" 2>/dev/null || echo 11)
Requires: zlib libjpeg
Libs: -L\${prefix}/lib -lqpdf -ladvapi32
Cflags: -I\${prefix}/include
PC
}

# GoogleTest and GoogleMock for the unit tests run under wine.
build_googletest() {
  fetch googletest
  cmake -S "$work/googletest" -B "$work/googletest-build" "${cmake_cross[@]}" -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$work/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$work/googletest-build" >/dev/null
}

# minizip, zlib's own ZIP reader (contrib/minizip of Debian's zlib source):
# the reading half alone (unzip.c and its I/O table), static, against the
# mingw zlib.
build_minizip() {
  fetch zlib
  local source="$work/zlib/contrib/minizip"
  mkdir -p "$work/minizip-build" "$prefix/include/minizip"
  for file in ioapi unzip; do
    "$triple-gcc-posix" -O2 -c "$source/$file.c" -o "$work/minizip-build/$file.o"
  done
  rm -f "$prefix/lib/libminizip.a"
  "$triple-ar" rcs "$prefix/lib/libminizip.a" "$work/minizip-build/ioapi.o" "$work/minizip-build/unzip.o"
  cp "$source/unzip.h" "$source/ioapi.h" "$prefix/include/minizip/"
  cat > "$prefix/lib/pkgconfig/minizip.pc" <<PC
prefix=$prefix
Name: minizip
Description: zlib's ZIP reader (static, Windows x86-64)
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$work/zlib/zlib.h")
Requires: zlib
Libs: -L\${prefix}/lib -lminizip
Cflags: -I\${prefix}/include/minizip
PC
}

# FreeType for poppler's page drawing: the library alone, with the mingw
# zlib (its own copy would clash with it in the one program), none of its
# other optional codecs (no compressed or colour-bitmap fonts in maps' PDFs).
build_freetype() {
  fetch freetype
  cmake -Wno-dev -S "$work/freetype" -B "$work/freetype-build" "${cmake_cross[@]}" -DFT_REQUIRE_ZLIB=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >/dev/null
  cmake --build "$work/freetype-build" -j"$jobs" >/dev/null
  cmake --install "$work/freetype-build" >/dev/null
}

# The two conversions poppler's C++ interface asks of iconv (UTF-8 and
# UTF-16), from cmake/windows-deps/: Debian has no iconv for mingw-w64.
build_iconv() {
  mkdir -p "$work/iconv-build"
  "$triple-gcc-posix" -O2 -Wall -Wextra -c "$root/cmake/windows-deps/utf_iconv.c" -o "$work/iconv-build/utf_iconv.o"
  rm -f "$prefix/lib/libiconv.a"
  "$triple-ar" rcs "$prefix/lib/libiconv.a" "$work/iconv-build/utf_iconv.o"
  cp "$root/cmake/windows-deps/iconv.h" "$prefix/include/"
}

# poppler: the core with its Splash drawing and the C++ interface, static,
# JPEG and JPEG 2000 through the libraries above, fonts found the Windows way;
# no colour management (as none is linked on Windows), utilities, tests or
# other front ends. OpenJPEG's header above declares its library static.
build_poppler() {
  fetch poppler
  cmake -Wno-dev -S "$work/poppler" -B "$work/poppler-build" "${cmake_cross[@]}" -DENABLE_CPP=ON -DENABLE_GLIB=OFF \
    -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_UTILS=OFF -DENABLE_LIBCURL=OFF -DENABLE_BOOST=OFF -DENABLE_CMS=none \
    -DENABLE_DCTDECODER=libjpeg -DENABLE_LIBOPENJPEG=openjpeg2 -DENABLE_GOBJECT_INTROSPECTION=OFF \
    -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF \
    -DENABLE_RELOCATABLE=OFF -DFONT_CONFIGURATION=win32 -DRUN_GPERF_IF_PRESENT=OFF -DTESTDATADIR="$work" \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_NSS3=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Cairo=ON -DCMAKE_DISABLE_FIND_PACKAGE_Gpgmepp=ON \
    -DICONV_INCLUDE_DIR="$prefix/include" -DICONV_LIBRARIES="$prefix/lib/libiconv.a" >/dev/null
  cmake --build "$work/poppler-build" --target poppler-cpp -j"$jobs" | grep -B2 -A10 'error' >&2 || true
  [[ -f "$work/poppler-build/cpp/libpoppler-cpp.a" ]]
  mkdir -p "$prefix/include/poppler/cpp"
  cp "$work"/poppler/cpp/poppler-*.h "$work"/poppler-build/cpp/poppler_cpp_export.h \
     "$work"/poppler-build/cpp/poppler-version.h "$prefix/include/poppler/cpp/"
  rm -f "$prefix"/include/poppler/cpp/poppler-*-private.h
  cp "$work/poppler-build/libpoppler.a" "$work/poppler-build/cpp/libpoppler-cpp.a" "$prefix/lib/"
  # Static: the export header must not declare the functions as taken from a DLL.
  cat > "$prefix/lib/pkgconfig/poppler-cpp.pc" <<PC
prefix=$prefix
Name: poppler-cpp
Description: poppler's C++ interface (static, Windows x86-64)
Version: $(sed -n 's/^Version: \([0-9.]*\).*/\1/p' "$work"/fetch/poppler_*.dsc)
Requires: freetype2 libjpeg libopenjp2 zlib
Libs: -L\${prefix}/lib -lpoppler-cpp -lpoppler -liconv -lgdi32
Cflags: -I\${prefix}/include/poppler/cpp -DPOPPLER_CPP_STATIC_DEFINE
PC
}

step nlohmann
step libjpeg
step openjpeg
step libsodium
step qpdf   # after libjpeg, which it links
step googletest
step freetype
step iconv "$(sha256sum "$root"/cmake/windows-deps/* | sha256sum)"
step poppler "$(cat "$prefix"/include/openjpeg-*/openjpeg.h | sha256sum)"   # after freetype, iconv, libjpeg and openjpeg, whose header it compiles in
step minizip "$(apt-get source --print-uris zlib 2>/dev/null | awk '/\.dsc/ {print $2}')"
echo "$prefix"
