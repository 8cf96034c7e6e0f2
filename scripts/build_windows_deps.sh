#!/usr/bin/env bash
# Builds the libraries the Windows program needs and Debian does not ship for MinGW: Qt (Core,
# Gui, Widgets, Test, the Windows platform plugin, styles and image formats) and libcurl with
# Schannel, both from Debian's own source packages, with the MinGW-w64 compiler of the logic's
# cross build. The result goes into a cache folder keyed by the source versions and the build
# options, and is reused when it is already there:
#   ${KORVEL_WINDOWS_DEPS_ROOT:-~/.cache/korvel/windows-deps}/<key>/{qt,curl}
# Prints the folder on its last line. Needs root (or sudo) once, for the deb-src entry and the
# packages; run scripts/setup.sh first.
#   build_windows_deps.sh            build what is missing, then print the folder
#   build_windows_deps.sh --path     print the folder the current options would use, build nothing
#   build_windows_deps.sh --check    exit 0 when that folder is complete, 1 otherwise
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
TRIPLE=x86_64-w64-mingw32
ROOT="${KORVEL_WINDOWS_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/windows-deps}"
JOBS="${KORVEL_DEPS_JOBS:-$(nproc)}"

# Qt as the application needs it: shared libraries, no SQL, D-Bus, OpenGL or printing. The Debian
# tarball has no wintab.h (tablet events off), and 6.4.2's Windows plugin does not compile with
# OpenGL off unless dynamic GL is off too.
QT_OPTIONS=(
  -DBUILD_SHARED_LIBS=ON
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_tabletevent=OFF -DFEATURE_network=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_freetype=ON
)
CURL_OPTIONS=(
  -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
)

# Qt's source version is the host's own: its tools (moc, uic, rcc) come from the host's Qt, which
# must be the same version. libcurl's is the host's too (the source package of the same release).
src_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
QT_VERSION=$(src_version libqt6core6)
CURL_VERSION=$(src_version libcurl4-openssl-dev)
[ -n "$CURL_VERSION" ] || CURL_VERSION=$(src_version libcurl4)
GCC_VERSION=$($TRIPLE-g++-posix -dumpfullversion 2>/dev/null || echo none)

key_source=$(printf '%s\n' "qt6-base $QT_VERSION" "curl $CURL_VERSION" \
  "gcc $GCC_VERSION" "${QT_OPTIONS[@]}" "${CURL_OPTIONS[@]}" "$(cat "$repo/cmake/toolchains/mingw-w64-x86_64-deps.cmake")")
KEY="qt-${QT_VERSION%%+*}-curl-${CURL_VERSION%%-*}-$(printf '%s' "$key_source" | sha256sum | cut -c1-12)"
PREFIX="$ROOT/$KEY"

complete() {
  [ -f "$PREFIX/qt/bin/Qt6Widgets.dll" ] && [ -f "$PREFIX/qt/plugins/platforms/qwindows.dll" ] &&
    [ -f "$PREFIX/curl/bin/libcurl.dll" ] &&
    [ -f "$PREFIX/.korvel-complete" ]
}

case "${1:-}" in
  --path) echo "$PREFIX"; exit 0 ;;
  --check) complete && exit 0 || exit 1 ;;
  "") ;;
  *) echo "usage: $0 [--path|--check]" >&2; exit 2 ;;
esac

if complete; then
  echo "windows-deps: reusing $PREFIX"
  echo "$PREFIX"
  exit 0
fi
[ -n "$QT_VERSION" ] || { echo "windows-deps: the host's Qt is missing: run scripts/setup.sh" >&2; exit 1; }

# Debian's source packages: a deb-src entry of our own, beside the system's sources.
ensure_sources() {
  local list=/etc/apt/sources.list.d/korvel-deb-src.sources
  if [ ! -f "$list" ]; then
    echo "windows-deps: adding the deb-src entry $list"
    $SUDO tee "$list" >/dev/null <<'EOF'
# Added by Korvel's scripts/build_windows_deps.sh: Debian's source packages of Qt and curl.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get update -qq
  fi
  local need=()
  for p in dpkg-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
}
ensure_sources

work="$ROOT/work-$KEY"
mkdir -p "$work" "$PREFIX"
start=$(date +%s)
toolchain="$repo/cmake/toolchains/mingw-w64-x86_64-deps.cmake"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

fetch() { # package version -> unpacked folder
  local pkg=$1 ver=$2
  local dir
  dir=$(find "$work/src-$pkg" -maxdepth 1 -mindepth 1 -type d 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ]; then
    rm -rf "$work/src-$pkg"
    mkdir -p "$work/src-$pkg"
    if ! (cd "$work/src-$pkg" && apt-get source -qq "$pkg=$ver" >&2); then
      echo "windows-deps: the source package $pkg $ver could not be fetched" >&2
      return 1
    fi
    dir=$(find "$work/src-$pkg" -maxdepth 1 -mindepth 1 -type d | head -n1)
  fi
  [ -n "$dir" ] || return 1
  echo "$dir"
}

step() { echo "windows-deps: $* ($(($(date +%s) - start)) s)"; }

if [ ! -f "$PREFIX/qt/bin/Qt6Widgets.dll" ] || [ ! -f "$PREFIX/qt/plugins/platforms/qwindows.dll" ]; then
  step "qt6-base $QT_VERSION: source"
  qtsrc=$(fetch qt6-base "$QT_VERSION") || exit 1
  step "qt6-base: configure"
  cmake -S "$qtsrc" -B "$work/build-qtbase" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$PREFIX/qt" "${QT_OPTIONS[@]}" >"$work/qtbase-configure.log" 2>&1 ||
    { tail -n 40 "$work/qtbase-configure.log"; exit 1; }
  step "qt6-base: build"
  cmake --build "$work/build-qtbase" -j "$JOBS" >"$work/qtbase-build.log" 2>&1 ||
    { grep -m 20 -B2 -A8 'error' "$work/qtbase-build.log" || tail -n 40 "$work/qtbase-build.log"; exit 1; }
  cmake --install "$work/build-qtbase" >"$work/qtbase-install.log" 2>&1
fi

if [ ! -f "$PREFIX/curl/bin/libcurl.dll" ]; then
  step "curl $CURL_VERSION: source"
  curlsrc=$(fetch curl "$CURL_VERSION") || exit 1
  step "curl: configure and build"
  cmake -S "$curlsrc" -B "$work/build-curl" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX/curl" "${CURL_OPTIONS[@]}" >"$work/curl-configure.log" 2>&1 ||
    { tail -n 40 "$work/curl-configure.log"; exit 1; }
  cmake --build "$work/build-curl" -j "$JOBS" >"$work/curl-build.log" 2>&1 ||
    { grep -m 20 -B2 -A8 'error' "$work/curl-build.log" || tail -n 40 "$work/curl-build.log"; exit 1; }
  cmake --install "$work/build-curl" >"$work/curl-install.log" 2>&1
fi

printf 'qt6-base %s\ncurl %s\ngcc %s\nbuilt in %s s\n' "$QT_VERSION" "$CURL_VERSION" "$GCC_VERSION" \
  "$(($(date +%s) - start))" >"$PREFIX/.korvel-complete"
rm -rf "$work"
step "done, $(du -sh "$PREFIX" | cut -f1) in $PREFIX"
echo "$PREFIX"
