#!/bin/sh
# Installs what Tarn needs from Debian's packages (only what is missing),
# builds it, then runs tarn or every test.
#   ./setup.sh run [tarn options]   build and run tarn
#   ./setup.sh test                 build and run every test
set -eu

cd "$(dirname "$0")"
packages="r-base-dev cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev"

install_missing() {
  missing=""
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing:$missing"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)"
}

verb="${1:-}"
[ $# -gt 0 ] && shift
case "$verb" in
  run)
    install_missing
    build
    exec ./build/tarn "$@"
    ;;
  test)
    install_missing
    build
    cd build
    exec ctest --output-on-failure -j "$(nproc)" --timeout 300
    ;;
  *)
    echo "usage: $0 run [tarn options] | $0 test" >&2
    exit 2
    ;;
esac
