#!/usr/bin/env bash
# Builds the libraries the Windows program needs and Debian does not ship for MinGW: Qt (Core,
# Gui, Widgets, Test, the Windows platform plugin, styles and image formats) and libcurl with
# Schannel, both from Debian's own source packages, with the MinGW-w64 compiler of the logic's
# cross build. Each library has a cache folder of its own, keyed by its source version, the
# compiler and its options, so that a change to one never rebuilds the other:
#   ${KORVEL_WINDOWS_DEPS_ROOT:-~/.cache/korvel/windows-deps}/qt-<version>-<hash>
#   ${KORVEL_WINDOWS_DEPS_ROOT:-~/.cache/korvel/windows-deps}/curl-<version>-<hash>
# and a folder set-<hash> holding the links qt and curl to them, which is what the Windows build
# is given (printed on the last line).
# A missing library is first taken from a prebuilt archive when one matches: in
# ${KORVEL_WINDOWS_DEPS_ARCHIVES:-../shared/windows-deps} either "<library key>.tar.xz" (that one
# folder) or "<qt key>-curl-…" as the earlier single cache folder of both, named by the key of
# both ("qt-<v>-curl-<v>-<hash>.tar.xz"); its SHA-256 must be listed in SHA256SUMS beside it. An
# archive with another key, or a checksum that does not match, is passed over and the library is
# built (45–90 minutes for Qt on two cores).
# Needs root (or sudo) once, for the deb-src entry and the packages; run scripts/setup.sh first.
#   build_windows_deps.sh            take or build what is missing, then print the folder
#   build_windows_deps.sh --path     print the folder the current options would use, change nothing
#   build_windows_deps.sh --check    exit 0 when every library is in the cache, 1 otherwise
#   build_windows_deps.sh --no-build take what the archives have, build nothing; exit 1 (printing
#                                    what is missing) when a library is still missing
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

toolchain_text=$(cat "$repo/cmake/toolchains/mingw-w64-x86_64-deps.cmake")
hash12() { printf '%s' "$1" | sha256sum | cut -c1-12; }
QT_KEY="qt-${QT_VERSION%%+*}-$(hash12 "$(printf '%s\n' "qt6-base $QT_VERSION" "gcc $GCC_VERSION" \
  "${QT_OPTIONS[@]}" "$toolchain_text")")"
CURL_KEY="curl-${CURL_VERSION%%-*}-$(hash12 "$(printf '%s\n' "curl $CURL_VERSION" "gcc $GCC_VERSION" \
  "${CURL_OPTIONS[@]}" "$toolchain_text")")"
# The key of the earlier single folder of both libraries: a prebuilt archive may carry that name.
BOTH_KEY="qt-${QT_VERSION%%+*}-curl-${CURL_VERSION%%-*}-$(hash12 "$(printf '%s\n' \
  "qt6-base $QT_VERSION" "curl $CURL_VERSION" "gcc $GCC_VERSION" "${QT_OPTIONS[@]}" \
  "${CURL_OPTIONS[@]}" "$toolchain_text")")"
QT_DIR="$ROOT/$QT_KEY"
CURL_DIR="$ROOT/$CURL_KEY"
PREFIX="$ROOT/set-$(hash12 "$QT_KEY $CURL_KEY")"
ARCHIVES="${KORVEL_WINDOWS_DEPS_ARCHIVES:-$repo/../shared/windows-deps}"

qt_complete() {
  [ -f "$QT_DIR/bin/Qt6Widgets.dll" ] && [ -f "$QT_DIR/plugins/platforms/qwindows.dll" ] &&
    [ -f "$QT_DIR/.korvel-complete" ]
}
curl_complete() { [ -f "$CURL_DIR/bin/libcurl.dll" ] && [ -f "$CURL_DIR/.korvel-complete" ]; }
complete() { qt_complete && curl_complete; }

# The folder the Windows build is given: links to the two libraries' folders.
link_set() {
  mkdir -p "$PREFIX"
  ln -sfn "$QT_DIR" "$PREFIX/qt"
  ln -sfn "$CURL_DIR" "$PREFIX/curl"
}

# True when ARCHIVES/<name> is listed in its SHA256SUMS with the sum the file has.
archive_ok() {
  local name=$1 want have
  [ -f "$ARCHIVES/$name" ] || return 1
  want=$(awk -v n="$name" '$2 == n || $2 == "*" n { print $1; exit }' "$ARCHIVES/SHA256SUMS" 2>/dev/null || true)
  if [ -z "$want" ]; then
    echo "windows-deps: $ARCHIVES/$name has no checksum in SHA256SUMS: not used" >&2
    return 1
  fi
  have=$(sha256sum "$ARCHIVES/$name" | cut -d' ' -f1)
  if [ "$have" != "$want" ]; then
    echo "windows-deps: $ARCHIVES/$name does not match its checksum: not used" >&2
    return 1
  fi
}

# Moves the unpacked folder $1 into place as $2, with the marker that says it is whole.
settle() {
  local from=$1 to=$2 origin=$3
  [ -d "$from" ] || return 1
  rm -rf "$to"
  mv "$from" "$to"
  printf 'from %s\n' "$origin" >>"$to/.korvel-complete"
}

# Takes every missing library from a matching archive; quiet when there is none.
unpack_archives() {
  local name tmp
  [ -d "$ARCHIVES" ] || return 0
  for entry in "qt:$QT_KEY" "curl:$CURL_KEY"; do
    local lib=${entry%%:*} key=${entry#*:}
    if [ "$lib" = qt ] && qt_complete; then continue; fi
    if [ "$lib" = curl ] && curl_complete; then continue; fi
    name="$key.tar.xz"
    archive_ok "$name" 2>/dev/null || continue
    tmp=$(mktemp -d "$ROOT/unpack-XXXXXX")
    tar -xJf "$ARCHIVES/$name" -C "$tmp"
    settle "$tmp/$key" "$ROOT/$key" "$name" && echo "windows-deps: $lib from $ARCHIVES/$name"
    rm -rf "$tmp"
  done
  complete && return 0
  name="$BOTH_KEY.tar.xz"
  [ -f "$ARCHIVES/$name" ] || return 0
  archive_ok "$name" || return 0
  tmp=$(mktemp -d "$ROOT/unpack-XXXXXX")
  tar -xJf "$ARCHIVES/$name" -C "$tmp"
  if ! qt_complete && [ -f "$tmp/$BOTH_KEY/qt/bin/Qt6Widgets.dll" ]; then
    cp "$tmp/$BOTH_KEY/.korvel-complete" "$tmp/$BOTH_KEY/qt/.korvel-complete"
    settle "$tmp/$BOTH_KEY/qt" "$QT_DIR" "$name" && echo "windows-deps: Qt from $ARCHIVES/$name"
  fi
  if ! curl_complete && [ -f "$tmp/$BOTH_KEY/curl/bin/libcurl.dll" ]; then
    cp "$tmp/$BOTH_KEY/.korvel-complete" "$tmp/$BOTH_KEY/curl/.korvel-complete"
    settle "$tmp/$BOTH_KEY/curl" "$CURL_DIR" "$name" && echo "windows-deps: libcurl from $ARCHIVES/$name"
  fi
  rm -rf "$tmp"
}

mode="${1:-}"
case "$mode" in
  --path) echo "$PREFIX"; exit 0 ;;
  --check) complete && exit 0 || exit 1 ;;
  --no-build | "") ;;
  *) echo "usage: $0 [--path|--check|--no-build]" >&2; exit 2 ;;
esac

mkdir -p "$ROOT"
complete || unpack_archives
if complete; then
  link_set
  echo "windows-deps: Qt $QT_DIR, libcurl $CURL_DIR"
  echo "$PREFIX"
  exit 0
fi
if [ "$mode" = --no-build ]; then
  qt_complete || echo "windows-deps: no Qt for MinGW ($QT_KEY) in the cache or in $ARCHIVES" >&2
  curl_complete || echo "windows-deps: no libcurl for MinGW ($CURL_KEY) in the cache or in $ARCHIVES" >&2
  exit 1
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

work="$ROOT/work-$(hash12 "$QT_KEY $CURL_KEY")"
mkdir -p "$work"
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

if ! qt_complete; then
  step "qt6-base $QT_VERSION: source"
  qtsrc=$(fetch qt6-base "$QT_VERSION") || exit 1
  step "qt6-base: configure"
  cmake -S "$qtsrc" -B "$work/build-qtbase" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$QT_DIR" "${QT_OPTIONS[@]}" >"$work/qtbase-configure.log" 2>&1 ||
    { tail -n 40 "$work/qtbase-configure.log"; exit 1; }
  step "qt6-base: build"
  cmake --build "$work/build-qtbase" -j "$JOBS" >"$work/qtbase-build.log" 2>&1 ||
    { grep -m 20 -B2 -A8 'error' "$work/qtbase-build.log" || tail -n 40 "$work/qtbase-build.log"; exit 1; }
  rm -rf "$QT_DIR"
  cmake --install "$work/build-qtbase" >"$work/qtbase-install.log" 2>&1
  printf 'qt6-base %s\ngcc %s\nbuilt in %s s\n' "$QT_VERSION" "$GCC_VERSION" \
    "$(($(date +%s) - start))" >"$QT_DIR/.korvel-complete"
fi

if ! curl_complete; then
  step "curl $CURL_VERSION: source"
  curlsrc=$(fetch curl "$CURL_VERSION") || exit 1
  step "curl: configure and build"
  cmake -S "$curlsrc" -B "$work/build-curl" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
    -DCMAKE_INSTALL_PREFIX="$CURL_DIR" "${CURL_OPTIONS[@]}" >"$work/curl-configure.log" 2>&1 ||
    { tail -n 40 "$work/curl-configure.log"; exit 1; }
  cmake --build "$work/build-curl" -j "$JOBS" >"$work/curl-build.log" 2>&1 ||
    { grep -m 20 -B2 -A8 'error' "$work/curl-build.log" || tail -n 40 "$work/curl-build.log"; exit 1; }
  rm -rf "$CURL_DIR"
  cmake --install "$work/build-curl" >"$work/curl-install.log" 2>&1
  printf 'curl %s\ngcc %s\n' "$CURL_VERSION" "$GCC_VERSION" >"$CURL_DIR/.korvel-complete"
fi

rm -rf "$work"
link_set
step "done: Qt $(du -sh "$QT_DIR" | cut -f1) in $QT_DIR, libcurl $(du -sh "$CURL_DIR" | cut -f1) in $CURL_DIR"
echo "$PREFIX"
