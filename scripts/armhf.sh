#!/usr/bin/env bash
# Cross build for 32-bit ARM (Debian armhf) and the whole test suite under
# qemu-arm. Installs what is missing first (Debian 12, as root or with sudo).
#   FX_ARMHF_BUILD_DIR  build folder (default: build-armhf in the source tree)
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
# qemu-arm must find the multiarch armhf C library on this root, not a
# prefix picked up from the caller's environment.
unset QEMU_LD_PREFIX

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FX_ARMHF_BUILD_DIR:-$root/build-armhf}
jobs=$(nproc)

host_packages=(cmake make binutils pkgconf python3 g++-arm-linux-gnueabihf qemu-user tmux abigail-tools)
armhf_packages=(libc6:armhf libstdc++6:armhf libgcc-s1:armhf libqt5core5a:armhf
                qtbase5-dev:armhf libgtest-dev:armhf libncurses-dev:armhf libpcap-dev:armhf)

install_missing() {
  "$root/scripts/deps.sh" --no-defaults --multiarch armhf "${host_packages[@]}" "${armhf_packages[@]}"
}

# The shared library must be ARM, keep its SONAME and depend on Qt 5 Core and
# the C/C++ runtime only.
check_library() {
  local lib=$build/libMitsubishi_FX.so.1 dyn soname needed n ok=1
  if [ ! -f "$lib" ]; then
    echo "readelf: $lib not built" >&2
    return 1
  fi
  if ! readelf -h "$lib" | grep -q 'Machine:[[:space:]]*ARM$'; then
    echo "readelf: $lib is not an ARM library" >&2
    return 1
  fi
  dyn=$(readelf -d "$lib")
  grep -E '\((SONAME|NEEDED)\)' <<<"$dyn"
  soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dyn")
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn")
  if [ "$soname" != libMitsubishi_FX.so.1 ]; then
    echo "readelf: SONAME is '$soname', expected libMitsubishi_FX.so.1" >&2
    ok=0
  fi
  if ! grep -qx 'libQt5Core.so.5' <<<"$needed"; then
    echo "readelf: libQt5Core.so.5 is not among the NEEDED entries" >&2
    ok=0
  fi
  for n in $needed; do
    case $n in
      libQt5Core.so.5|libstdc++.so.6|libm.so.6|libgcc_s.so.1|libc.so.6|ld-linux-armhf.so.3|libpthread.so.0) ;;
      *) echo "readelf: unexpected dependency $n" >&2; ok=0 ;;
    esac
  done
  [ $ok -eq 1 ] && echo "readelf: SONAME and dependencies of $lib as expected"
  [ $ok -eq 1 ]
}

install_missing

t0=$(date +%s)
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFX_BUILD_TESTS=ON -DFX_BUILD_TOOLS=ON \
  -DFX_BUILD_BENCHMARKS=OFF -DFX_BUILD_FUZZERS=OFF -DFX_SANITIZE=
cmake --build "$build" -j"$jobs"
t1=$(date +%s)
# The end-to-end tests leave themselves out when python3 or a tool is
# missing; here they are part of the run.
if ! ctest --test-dir "$build" -N -L e2e | grep -q 'Total Tests: [1-9]'; then
  echo "armhf: no end-to-end tests configured in $build" >&2
  exit 1
fi

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=1
t2=$(date +%s)
check_library || status=1
echo "armhf: build $((t1 - t0)) s, tests under qemu-arm $((t2 - t1)) s"
[ $status -eq 0 ] || echo "armhf: FAILED" >&2
exit $status
