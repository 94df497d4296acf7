#!/usr/bin/env bash
# Builds the Debian package of the driver: libMitsubishi_FX.so.1, its header,
# the pkg-config file, the CMake package, fxhost and fxsim, and the Wireshark
# dissector of fxhost's line captures (share/mitsubishi-fx/wireshark),
# installed under /usr.
#   scripts/package.sh              this machine's architecture (amd64 here)
#   scripts/package.sh armhf        32-bit ARM, with the cross toolchain
#   scripts/package.sh amd64 armhf  both (or: all)
#   FX_PACKAGE_DIR  build folders and .deb files (default: build-package in the source tree)
#   FX_JOBS         parallel build jobs (default: 2)
# Installs what is missing first (Debian 12, as root or with sudo). Prints the
# contents of every package it built and the path of the .deb; runs lintian on
# it when lintian is installed (scripts/deps.sh lintian).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
unset QEMU_LD_PREFIX

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${FX_PACKAGE_DIR:-$root/build-package}
native=$(dpkg --print-architecture)

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=("$native")
[ "${archs[*]}" = all ] && archs=("$native" armhf)

package() {
  local arch=$1 debs deb
  local build=$out/$arch
  local args=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
              -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=ON -DFX_BUILD_BENCHMARKS=OFF
              -DFX_BUILD_FUZZERS=OFF -DFX_SANITIZE=)
  if [ "$arch" = "$native" ]; then
    "$root/scripts/deps.sh" dpkg-dev
  elif [ "$arch" = armhf ]; then
    "$root/scripts/deps.sh" --no-defaults --multiarch armhf cmake make pkg-config dpkg-dev \
      g++-arm-linux-gnueabihf qemu-user libqt5core5a:armhf qtbase5-dev:armhf libpcap-dev:armhf
    # The Debian multiarch folder, which GNUInstallDirs picks only for native builds.
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"
           -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabihf)
  else
    echo "package.sh: no build for architecture $arch (use $native or armhf)" >&2
    exit 2
  fi
  # Debian's hardening, as dpkg-buildflags gives it for the target: fortified
  # functions, stack protector, full RELRO and immediate binding.
  local cppflags cxxflags ldflags
  cppflags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
  cxxflags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
  ldflags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  args+=(-DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
         -DCMAKE_SHARED_LINKER_FLAGS="$ldflags")
  cmake "${args[@]}" >/dev/null
  cmake --build "$build" -j"${FX_JOBS:-2}"
  rm -f "$build"/*.deb
  (cd "$build" && cpack -G DEB -B "$build")
  debs=("$build"/*.deb)
  deb=${debs[0]}
  [ -f "$deb" ] || { echo "package.sh: cpack made no .deb for $arch" >&2; exit 1; }
  mkdir -p "$out"
  cp "$deb" "$out/"
  dpkg-deb -f "$deb"
  dpkg-deb -c "$deb"
  echo "package.sh: $out/$(basename "$deb")"
  # Debian's checks of the package: no error and no warning may remain; the
  # overrides, each with its reason, are in packaging/lintian-overrides.
  if command -v lintian >/dev/null; then
    lintian --info --display-info --fail-on error,warning "$out/$(basename "$deb")"
  fi
}

for a in "${archs[@]}"; do package "$a"; done
