#!/usr/bin/env bash
# Builds the Windows program and packs it for an operator:
#   dist/korvel-<version>-windows-x64.zip         unpack anywhere, run korvel.exe
#   dist/korvel-<version>-windows-x64-setup.exe   per-user installer (NSIS)
# Builds Qt and libcurl for MinGW first when their cache is missing (scripts/build_windows_deps.sh,
# about an hour on two cores). Needs scripts/setup.sh (run here) and root or sudo the first time.
#   package_windows.sh [--no-installer]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
installer=1
[ "${1:-}" = "--no-installer" ] && installer=0

bash scripts/setup.sh >/dev/null
deps=$(bash scripts/build_windows_deps.sh | tail -n 1)
export KORVEL_WINDOWS_DEPS="$deps"
JOBS="${KORVEL_JOBS:-$(nproc)}"

cmake --preset windows-app >/dev/null
cmake --build --preset windows-app -j "$JOBS"
# The built-in prop-firm rules as a file, written by a small tool of the native build.
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target korvel_prop_firms_default >/dev/null

version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="korvel-$version-windows-x64"
dist="$repo/dist"
stage="$dist/$name/Korvel"
rm -rf "${dist:?}/$name"
mkdir -p "$stage"

app="$repo/build/windows-app/src/app"
cp "$app/korvel.exe" "$app/korvel_mt5_worker.py" "$stage/"
cp "$repo/assets/korvel.ico" "$stage/"
./build/default/tools/korvel_prop_firms_default "$stage/prop_firms.json"
sed "s/@VERSION@/$version/g" packaging/windows/LEGGIMI.txt | sed 's/$/\r/' >"$stage/LEGGIMI.txt"

# Fonts that stand in where Windows lacks its own (Wine, a stripped system): the program registers
# each only when the system has no Segoe UI, Segoe UI Symbol or Segoe UI Emoji.
mkdir -p "$stage/fonts"
for f in open-sans/OpenSans-Regular.ttf open-sans/OpenSans-Bold.ttf dejavu/DejaVuSans.ttf \
  dejavu/DejaVuSans-Bold.ttf noto/NotoColorEmoji.ttf; do
  cp "/usr/share/fonts/truetype/$f" "$stage/fonts/"
done
for pkg in fonts-open-sans fonts-dejavu-core fonts-noto-color-emoji; do
  sed 's/$/\r/' "/usr/share/doc/$pkg/copyright" >"$stage/fonts/$pkg-LICENSE.txt"
done

# Qt's own texts (standard buttons, a text field's menu, the file dialog) in Italian: Debian's
# catalogue of the same Qt version, which the program looks for in "translations" beside it.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_it.qm "$stage/translations/"

# Qt's plugins the program loads: the Windows platform, the native style, the .ico reader.
qt="$deps/qt"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$stage/$plugin"
done

# Every DLL the program and its plugins import, found in Qt's, libcurl's and MinGW's folders;
# the others are Windows' own (listed below, so a missing one is noticed).
TRIPLE=x86_64-w64-mingw32
gcc_dir=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$deps/curl/bin" "$gcc_dir" "/usr/$TRIPLE/lib")
windows_dlls=" "
copy_imports() {
  local file=$1 dll found dir
  while read -r dll; do
    [ -f "$stage/$dll" ] && continue
    case "$windows_dlls" in *" $dll "*) continue ;; esac
    found=""
    for dir in "${search[@]}"; do
      if [ -f "$dir/$dll" ]; then
        found="$dir/$dll"
        break
      fi
    done
    if [ -n "$found" ]; then
      cp "$found" "$stage/$dll"
      copy_imports "$stage/$dll"
    else
      windows_dlls+="$dll "
    fi
  done < <($TRIPLE-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
}
for f in "$stage/korvel.exe" "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/imageformats/*.dll; do
  copy_imports "$f"
done
echo "package: Windows' own DLLs imported:$windows_dlls"
for dll in $windows_dlls; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
      comdlg32.dll | winmm.dll | ws2_32.dll | crypt32.dll | bcrypt.dll | secur32.dll | \
      wldap32.dll | normaliz.dll | imm32.dll | dwmapi.dll | uxtheme.dll | version.dll | \
      netapi32.dll | userenv.dll | mpr.dll | shlwapi.dll | setupapi.dll | winspool.drv | \
      wtsapi32.dll | d3d9.dll | d3d11.dll | dxgi.dll | dwrite.dll | d2d1.dll | authz.dll | \
      shcore.dll | msvcrt.dll | api-ms-win-*) ;;
    *) echo "package: $dll is imported but is neither shipped nor part of Windows" >&2; exit 1 ;;
  esac
done

(cd "$dist/$name" && find Korvel -type f | sort >"$dist/$name.files")
rm -f "$dist/$name.zip"
(cd "$dist/$name" && cmake -E tar cf "$dist/$name.zip" --format=zip Korvel)
echo "package: $dist/$name.zip ($(du -h "$dist/$name.zip" | cut -f1))"

if [ "$installer" = 1 ]; then
  # The uninstaller removes exactly the files put there (never the prop-firm rules).
  (cd "$stage" && find . -type f ! -name prop_firms.json | sed 's|^\./||' | sort) |
    sed 's|/|\\|g; s|^|  Delete "$INSTDIR\\|; s|$|"|' >"$dist/$name/uninstall_files.nsh"
  (cd "$stage" && find . -mindepth 1 -type d | sort -r | sed 's|^\./||') |
    sed 's|/|\\|g; s|^|  RMDir "$INSTDIR\\|; s|$|"|' >>"$dist/$name/uninstall_files.nsh"
  makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$dist/$name-setup.exe" \
    packaging/windows/korvel.nsi
  echo "package: $dist/$name-setup.exe ($(du -h "$dist/$name-setup.exe" | cut -f1))"
fi
