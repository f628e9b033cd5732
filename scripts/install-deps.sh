#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need,
# for amd64 and for the i386 build. Idempotent: quick when all is there.
set -euo pipefail

native=(
  build-essential cmake ninja-build ccache pkg-config file binutils
  g++-multilib
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libegl-mesa0
  libfreetype-dev libfontconfig-dev fonts-liberation
  libpng-dev libx11-dev xvfb x11-utils xauth
  libmysofa-dev libmysofa1 libsndfile1-dev
  espeak-ng sox help2man
  clang libclang-rt-14-dev
  valgrind
  libjack-jackd2-dev jackd2
  liblo-dev liblo-tools
  lv2-dev lilv-utils jalv sordi
  python3
  ardour
  lintian dpkg-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
)
foreign=(
  libgtest-dev:i386 libgmock-dev:i386
  libegl-dev:i386 libgl-dev:i386 libglu1-mesa-dev:i386 libgl1-mesa-dri:i386 libegl-mesa0:i386
  libfreetype-dev:i386 libfontconfig-dev:i386
  libpng-dev:i386 libx11-dev:i386
  libsndfile1-dev:i386 libmysofa-dev:i386
  libjack-jackd2-dev:i386
)

missing() {
  local out=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  printf '%s\n' "${out[@]}"
}

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

mapfile -t todo < <(missing "${native[@]}" "${foreign[@]}" | sed '/^$/d')
if [ "${#todo[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${todo[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to give its users real-time rights: no (the tests run
# it without).
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${todo[@]}"
