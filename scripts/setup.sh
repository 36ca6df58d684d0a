#!/usr/bin/env bash
# Installs what building and testing TarnUtil needs from Debian's packages, where missing.
# fonts-wine carries the symbol font Wine draws the title-bar buttons with; munge, slurm,
# parallel, openssh-server and rsync run the cluster recipes' tests; the last line makes and
# checks the packages (scripts/package.sh, tests/package/): help2man writes the man page,
# CPack needs file and dpkg-dev's dpkg-shlibdeps, git archives the source; python3 reads
# the batch command's JSON report in its tests; libwebp-dev and libheif-dev read and write WebP,
# AVIF and HEIC, webp, libheif-examples and libavif-bin make the test fixtures of those formats
# (tools/make_webp_heif_fixtures.sh); pybind11-dev, python3-dev and python3-numpy
# build the Python module, python3-pytest runs its tests.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xdotool x11-utils
          imagemagick clang-format clang libclang-rt-14-dev
          munge slurmctld slurmd slurm-client parallel openssh-server rsync
          libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libdeflate-dev libwebp-dev
          libheif-dev pkg-config webp libheif-examples libavif-bin
          help2man lintian dpkg-dev file zip unzip man-db git binutils python3
          pybind11-dev python3-dev python3-numpy python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
