#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# As root it installs what is missing; otherwise it prints the command to run and stops.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-pdf-dev
  libdcmtk-dev dcmtk
  libcurl4-openssl-dev libjpeg62-turbo-dev libopenjp2-7-dev libcharls-dev zlib1g-dev libtiff-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-pydicom python3-numpy
  locales-all
  libcpp-httplib-dev nginx-light libxml2-dev libsqlite3-dev
  xvfb xauth fonts-dejavu-core fonts-wqy-microhei fonts-tlwg-loma-otf libtiff-tools unrtf imagemagick
  libjpeg-turbo-progs openjph-tools libgdcm-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:"
  echo "  $cmd"
  exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
