#!/usr/bin/env bash
# Installs the Debian 12 packages velmora needs. Only missing packages are
# installed, so a prepared machine pays nothing.
#   scripts/install-deps.sh --demo   the module and examples/demo.py (`make demo`)
#   scripts/install-deps.sh          and the tests with their reference tools (`make test`)
#   scripts/install-deps.sh --bench  and the peers only the benchmarks compare with
set -euo pipefail

demo=(
  # build the module
  cmake ninja-build g++ pkg-config
  libtbb-dev libtiff-dev zlib1g-dev libdeflate-dev
  libcurl4-openssl-dev nlohmann-json3-dev ca-certificates
  python3-dev python3-numpy python3-venv python3-setuptools python3-wheel python3-pip
  # the demo's figures
  python3-matplotlib python3-pil
)
tests=(
  ccache libgtest-dev libgmock-dev libbenchmark-dev python3-pytest
  gdal-bin python3-gdal python3-rasterio python3-scipy python3-skimage python3-sklearn openssl
)
bench=(grass-core saga)

case "${1:-}" in
  --demo) packages=("${demo[@]}") ;;
  "") packages=("${demo[@]}" "${tests[@]}") ;;
  --bench) packages=("${demo[@]}" "${tests[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 [--demo | --bench]" >&2; exit 2 ;;
esac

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
