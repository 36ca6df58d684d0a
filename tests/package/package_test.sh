#!/usr/bin/env bash
# The artefacts of scripts/package.sh used as a user uses them, each in an empty folder:
#   .deb          unpacked with dpkg-deb -x; its tarnutil-cli runs with nothing of the build
#                 on the path (--version, a scale job to BMP and PNG); man -l renders its man
#                 page; lintian finds neither errors nor warnings
#   Windows zip   unzipped; the programs import only Windows' own DLLs; tarnutil-cli.exe
#                 gives its version and the same bytes as the .deb's command under Wine;
#                 TarnUtil.exe opens its window, and F1 its About box
#   source        the archive of HEAD unpacked and built (library, command and tests only),
#                 a few test suites run with ctest
# Starts and stops its own virtual display and wine server (scripts/wine-env.sh).
# Usage: package_test.sh [DIST]   (default: build/dist of this checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/build/dist}" && pwd)
version=$(sed -n 's/^project(TarnUtil VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb=$dist/tarnutil_${version}_amd64.deb
zip=$dist/TarnUtil-${version}-win64.zip
tarball=$dist/tarnutil-${version}.tar.gz
sample=$root/samples/sunset.bmp  # 400 x 300

work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  if [ -n "${XVFB_PID:-}" ]; then
    stop_wine
    stop_virtual_display
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- [${SECONDS} s] $*"; }
# Width and height from a BMP file's header; from a PNG file's IHDR chunk.
bmp_size() { od -An -t d4 -j 18 -N 8 "$1" | awk '{print $1 "x" ($2 < 0 ? -$2 : $2)}'; }
png_size() { od -An -t u1 -j 16 -N 8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }

step "checksums of the artefacts"
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
(cd "$dist" && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not match"
listed=$(awk '{print $2}' "$dist/SHA256SUMS" | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$(basename "$zip")" "$(basename "$tarball")" "$(basename "$deb")" |
  sort | tr '\n' ' ')
[ "$listed" = "$expected" ] || fail "SHA256SUMS lists '$listed', expected '$expected'"

# --- Debian package ---------------------------------------------------------------------
step "Debian package: contents and dependencies"
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
for file in usr/bin/tarnutil-cli usr/share/man/man1/tarnutil-cli.1.gz \
  usr/share/bash-completion/completions/tarnutil-cli \
  usr/share/doc/tarnutil/README.md usr/share/doc/tarnutil/copyright \
  usr/share/doc/tarnutil/THIRD-PARTY usr/share/doc/tarnutil/changelog.gz; do
  [ -f "$work/deb/$file" ] || fail "the package has no /$file"
done
grep -q "MIT License" "$work/deb/usr/share/doc/tarnutil/copyright" || fail "copyright holds no MIT licence"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libpng libjpeg libtiff libstdc++; do
  [[ $depends == *"$library"* ]] || fail "Depends ($depends) names no $library"
done
readelf -d "$work/deb/usr/bin/tarnutil-cli" | grep -qiE 'rpath|runpath' &&
  fail "tarnutil-cli carries a library search path"

step "Debian package: tarnutil-cli --version and a scale job, outside the build"
cli=$work/deb/usr/bin/tarnutil-cli
mkdir "$work/deb-run"
cp "$sample" "$work/deb-run/in.bmp"
run_deb() { (cd "$work/deb-run" && env -i PATH=/usr/bin:/bin HOME="$work/deb-run" "$cli" "$@"); }
run_deb --version >"$work/deb-version" || fail "--version exits with $?"
[ "$(head -n 1 "$work/deb-version")" = "tarnutil-cli $version" ] ||
  fail "--version starts with '$(head -n 1 "$work/deb-version")'"
grep -qE '^Image files: .*libpng [0-9.]+, libjpeg-turbo [0-9.]+, libtiff [0-9.]+' "$work/deb-version" ||
  fail "--version names no codec versions: $(cat "$work/deb-version")"
grep -qE '^Vector code: (SSE2|AVX2) ' "$work/deb-version" || fail "--version names no vector level"
run_deb --scale 0.5 in.bmp small.bmp || fail "the scale job exits with $?"
run_deb --scale 0.5 in.bmp small.png || fail "the scale job to PNG exits with $?"
[ "$(bmp_size "$work/deb-run/small.bmp")" = "200x150" ] || fail "small.bmp is $(bmp_size "$work/deb-run/small.bmp")"
[ "$(png_size "$work/deb-run/small.png")" = "200x150" ] || fail "small.png is $(png_size "$work/deb-run/small.png")"

step "Debian package: man -l renders the man page"
MANWIDTH=200 man -l "$work/deb/usr/share/man/man1/tarnutil-cli.1.gz" 2>"$work/man.err" |
  tr -s " " >"$work/man.txt" ||
  fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
for text in "tarnutil-cli - scale, rotate and shift images" SYNOPSIS "--out-dir DIR" "--version" \
  EXAMPLES "TarnUtil $version"; do
  grep -qF -- "$text" "$work/man.txt" || fail "the man page does not show '$text'"
done

step "Debian package: lintian"
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 ||
  fail "lintian reports errors or warnings: $(cat "$work/lintian.txt")"
grep -v 'running with root privileges' "$work/lintian.txt" || true

# --- Windows zip ------------------------------------------------------------------------
step "Windows zip: contents and the DLLs the programs import"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
win=$work/zip/TarnUtil-${version}-win64
for file in TarnUtil.exe tarnutil-cli.exe README.md LICENSE.txt THIRD-PARTY.txt; do
  [ -f "$win/$file" ] || fail "the zip has no TarnUtil-${version}-win64/$file"
done
[ "$(find "$work/zip" -type f | wc -l)" -eq 5 ] || fail "the zip holds more than the five files"
# Linked statically: only DLLs of Windows itself.
for exe in TarnUtil.exe tarnutil-cli.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$win/$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || fail "$exe imports nothing"
  for dll in $imports; do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | shell32.dll | ole32.dll | \
        oleaut32.dll | windowscodecs.dll | msvcrt.dll | advapi32.dll | comctl32.dll) ;;
      *) fail "$exe imports $dll, which Windows does not have" ;;
    esac
  done
  # The version resource's strings (UTF-16) name the version.
  strings -el "$win/$exe" | grep -qx "$version" || fail "$exe has no version resource of $version"
done

step "Windows zip: tarnutil-cli.exe and TarnUtil.exe under Wine"
# shellcheck source=/dev/null
source "$root/scripts/wine-env.sh"
start_virtual_display
start_wine
mkdir "$work/win-run"
cp "$sample" "$work/win-run/in.bmp"
(cd "$work/win-run" && wine "$win/tarnutil-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r') \
  >"$work/win-version" || fail "tarnutil-cli.exe --version failed"
[ "$(head -n 1 "$work/win-version")" = "tarnutil-cli $version" ] ||
  fail "tarnutil-cli.exe --version starts with '$(head -n 1 "$work/win-version")'"
grep -q '^Image files: .*Windows Imaging Component' "$work/win-version" ||
  fail "tarnutil-cli.exe --version does not name the Windows Imaging Component"
(cd "$work/win-run" && wine "$win/tarnutil-cli.exe" --scale 0.5 in.bmp small.bmp </dev/null >/dev/null 2>&1) ||
  fail "the scale job under Wine failed"
cmp -s "$work/win-run/small.bmp" "$work/deb-run/small.bmp" ||
  fail "tarnutil-cli.exe and the .deb's tarnutil-cli wrote different bytes"

# --defaults: the window's place and size as on a first start, whatever an earlier run kept.
setsid wine "$win/TarnUtil.exe" --defaults </dev/null >/dev/null 2>&1 &
program_pid=$!
wait_for() {  # a window whose name matches, within $2 tenths of a second; prints its id
  local id
  for _ in $(seq "${2:-300}"); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
window=$(wait_for '^ TarnUtil$') || fail "TarnUtil.exe showed no window"
# The window can be mapped before it takes keys: a click on an empty spot of the panel gives
# it the focus as a user's would, and F1 is pressed again if no About box follows.
about=
for _ in 1 2 3; do
  xdotool mousemove --window "$window" 300 500 click 1 2>/dev/null || true
  xdotool key F1
  about=$(wait_for '^About TarnUtil$' 100) && break
done
[ -n "$about" ] || fail "F1 opened no About box"
kill "$program_pid" 2>/dev/null || true
program_pid=
stop_wine
stop_virtual_display

# --- Source archive ---------------------------------------------------------------------
step "source archive: HEAD's files, built in an empty folder"
mkdir "$work/src"
tar -xzf "$tarball" -C "$work/src"
tree=$work/src/tarnutil-$version
[ "$(ls "$work/src")" = "tarnutil-$version" ] || fail "the archive has no single top folder"
if git -C "$root" rev-parse -q --verify HEAD >/dev/null 2>&1; then
  diff <(git -C "$root" ls-tree -r --name-only HEAD | sort) <(cd "$tree" && find . -type f -printf '%P\n' | sort) \
    >"$work/src-diff" || fail "the archive's files differ from HEAD's: $(head -n 5 "$work/src-diff")"
fi
started=$SECONDS
cmake -S "$tree" -B "$work/src/build" -DCMAKE_BUILD_TYPE=Release -DTARNUTIL_BENCH=OFF >/dev/null ||
  fail "the source does not configure"
nice cmake --build "$work/src/build" -j "$(nproc)" --target tarnutil-cli tarnutils_tests >"$work/src-build.log" 2>&1 ||
  { tail -n 30 "$work/src-build.log"; fail "the source does not build"; }
[ "$("$work/src/build/bin/tarnutil-cli" --version | head -n 1)" = "tarnutil-cli $version" ] ||
  fail "the source's tarnutil-cli gives another version"
ctest --test-dir "$work/src/build" -R '^(BmpSuite|CliVersionTest|CliFormatsTest)\.' -j "$(nproc)" \
  --output-on-failure || fail "the source's tests fail"
echo "source archive built and tested in $((SECONDS - started)) s"
echo "PASS"
