#!/usr/bin/env bash
# Installs every Debian package Korvel needs to build, test and run its demo.
# Idempotent; run as root on a fresh Debian machine.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libfmt-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  time xvfb xauth fonts-noto-color-emoji fonts-dejavu-core fonts-open-sans
  python3
  locales
  # The Windows cross build of the logic (scripts/test_windows.sh): MinGW-w64, GoogleTest's
  # sources, and Wine to run the tests.
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # The Windows program (scripts/build_windows_deps.sh, scripts/package_windows.sh): Debian's
  # source packages are unpacked with dpkg-dev; the installer is made with NSIS.
  dpkg-dev nsis x11-utils
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The operator's locale writes decimals with a comma; the tests run the number helpers under it.
ensure_locale() {
  if locale -a 2>/dev/null | grep -qix 'it_IT\.utf-\?8'; then return 0; fi
  if [ -f /etc/locale.gen ] && grep -q '^# *it_IT.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(it_IT.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -qs '^it_IT.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'it_IT.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  ensure_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locale
