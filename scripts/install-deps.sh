#!/usr/bin/env bash
# Installs the Debian 12 packages velmora needs to build, test, benchmark and run
# its demo. Only missing packages are installed, so a prepared machine pays nothing.
#   scripts/install-deps.sh          build, tests, demo
#   scripts/install-deps.sh --bench  and the peers only the benchmarks compare with
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  libtbb-dev libtiff-dev zlib1g-dev libdeflate-dev
  libcurl4-openssl-dev nlohmann-json3-dev ca-certificates
  python3-dev python3-numpy python3-venv python3-setuptools python3-wheel python3-pip
  # tests, reference tools and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3-pytest
  gdal-bin python3-gdal python3-rasterio python3-scipy python3-skimage python3-sklearn openssl
  # demo
  python3-matplotlib python3-pil
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(grass-core saga)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
