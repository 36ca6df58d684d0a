#!/usr/bin/env bash
# Builds every artefact a user downloads into build/dist/:
#   tarnutil_<version>_amd64.deb    the batch command, its man page and docs (CPack, build/)
#   TarnUtil-<version>-win64.zip    TarnUtil.exe and tarnutil-cli.exe (CPack, build/win/)
#   tarnutil-<version>.tar.gz       the source of the checkout's HEAD (git archive)
#   SHA256SUMS                      over the three
# Sets up and builds first (scripts/setup.sh, scripts/build.sh), which costs next to nothing
# when build/ and build/win/ are up to date. The version is the one project() sets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[ -n "$version" ] || { echo "package: no project version in build/CMakeCache.txt" >&2; exit 1; }
dist=build/dist
rm -rf "$dist"
mkdir -p "$dist"

echo "== Debian package"
(cd build && cpack -G DEB >/dev/null)
cp "build/packages/tarnutil_${version}_amd64.deb" "$dist/"

echo "== Windows zip"
(cd build/win && cpack -G ZIP >/dev/null)
cp "build/win/packages/TarnUtil-${version}-win64.zip" "$dist/"

echo "== source archive of HEAD"
if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "package: not a git checkout; the source archive is made from git's HEAD" >&2
  exit 1
fi
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "package: note: uncommitted changes are not in the source archive (it holds HEAD)"
git archive --format=tar.gz --prefix="tarnutil-${version}/" \
  -o "$dist/tarnutil-${version}.tar.gz" HEAD

(cd "$dist" && sha256sum "tarnutil_${version}_amd64.deb" "TarnUtil-${version}-win64.zip" \
  "tarnutil-${version}.tar.gz" >SHA256SUMS)
echo "package: in $dist:"
(cd "$dist" && ls -l)
