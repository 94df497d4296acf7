#!/usr/bin/env bash
# Install and package checks, one mode per CTest case (tests.cmake):
#   tree       cmake --install the build tree into <work>/prefix and check what landed
#   pkgconfig  build a host with a plain compiler command line and pkg-config
#   cmake      build a host as a separate project with find_package(MitsubishiFX)
#   tools      the installed fxhost polls the installed fxsim over a pseudo-terminal
#   deb        cpack a .deb, check its contents and control files, run lintian,
#              unpack it into a scratch root, load the library from there, build
#              a host against it and have dpkg-shlibdeps give it its dependency
# The hosts run in-process first, then against fxsim when it is installed.
set -euo pipefail

mode=${1:?mode}
shift
build='' source='' work='' libdir=lib includedir=include/mitsubishi_fx bindir=bin datadir=share
cxx=c++ cxxflags='' emulator='' toolchain='' pclibdir='' tools='' arch='' loadcheck=''
for arg in "$@"; do
  value=${arg#*=}
  case $arg in
    --build=*) build=$value ;;
    --source=*) source=$value ;;
    --work=*) work=$value ;;
    --libdir=*) libdir=$value ;;
    --includedir=*) includedir=$value ;;
    --bindir=*) bindir=$value ;;
    --datadir=*) datadir=$value ;;
    --cxx=*) cxx=$value ;;
    --cxxflags=*) cxxflags=$value ;;
    --emulator=*) emulator=$value ;;
    --toolchain=*) toolchain=$value ;;
    --pc-libdir=*) pclibdir=$value ;;
    --tools=*) tools=$value ;;
    --arch=*) arch=$value ;;
    --load-check=*) loadcheck=$value ;;
    *) echo "run.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

prefix=$work/prefix
hostsrc=$source/tests/install/host
memory=$source/tests/install/fxsim_memory.txt
# Programs built for the target run through the emulator of a cross build.
emu=()
[ -n "$emulator" ] && IFS=',' read -r -a emu <<<"$emulator"
toollist=()
[ -n "$tools" ] && IFS=',' read -r -a toollist <<<"$tools"

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=SCRIPTDIR/deb_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/deb_checks.sh"
has_tool() { local t; for t in "${toollist[@]}"; do [ "$t" = "$1" ] && return 0; done; return 1; }

sim_pid=''
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=''
  fi
}
trap stop_sim EXIT

# Starts fxsim on a pseudo-terminal; sets $pty. The output file exists before
# fxsim starts (the background job opens it only once it runs), and the wait
# has a deadline, not a count: a loaded machine or an emulator is slow to start.
start_sim() {
  local fxsim=$1 out=$2 deadline
  : >"$out"
  "${emu[@]}" "$fxsim" --memory "$memory" >"$out" 2>"$out.err" &
  sim_pid=$!
  pty=''
  deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    pty=$(sed -n 's/^fxsim: listening on //p' "$out" 2>/dev/null || true)
    [ -n "$pty" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$out.err" >&2
  fail "fxsim did not open a pseudo-terminal"
}

# In-process exchanges, then the host loop over the line when fxsim is installed.
run_host() {
  local host=$1 dir=$2
  "${emu[@]}" "$host" || fail "$host in-process"
  if [ -x "$prefix/$bindir/fxsim" ]; then
    start_sim "$prefix/$bindir/fxsim" "$dir/fxsim.out"
    "${emu[@]}" "$host" --port "$pty" || fail "$host against fxsim on $pty"
    stop_sim
  else
    echo "fxsim not installed: host loop over a line skipped"
  fi
}

use_pkgconfig() {
  export PKG_CONFIG_PATH=$1
  [ -n "$pclibdir" ] && export PKG_CONFIG_LIBDIR=$pclibdir
  pkg-config --exists --print-errors mitsubishi_fx || fail "pkg-config does not find mitsubishi_fx in $1"
}

# Builds tests/install/host/main.cpp with one compiler command line.
build_with_pkgconfig() {
  local out=$1 flags libpath
  flags=$(pkg-config --cflags --libs mitsubishi_fx)
  libpath=$(pkg-config --variable=libdir mitsubishi_fx)
  echo "$cxx -std=c++17 -Wall -Wextra -Werror $cxxflags $hostsrc/main.cpp $flags -Wl,-rpath,$libpath -o $out"
  # shellcheck disable=SC2086  # the flags are lists of words
  "$cxx" -std=c++17 -Wall -Wextra -Werror $cxxflags "$hostsrc/main.cpp" $flags -Wl,-rpath,"$libpath" -o "$out"
}

# fxhost --verbose names the library it loaded: it must be the one installed
# beside it, not the build tree's.
check_fxhost_library() {
  local log=$1 libdir=$2 used
  used=$(sed -n 's/^fxhost: driver library //p' "$log")
  if [ -z "$used" ] || [ "$(realpath "$used")" != "$(realpath "$libdir/libMitsubishi_FX.so.1")" ]; then
    cat "$log" >&2
    fail "fxhost loaded '$used', not $libdir/libMitsubishi_FX.so.1"
  fi
}

check_library() {
  local dir=$1 soname
  if [ ! -f "$dir/libMitsubishi_FX.so.1" ] || [ -L "$dir/libMitsubishi_FX.so.1" ]; then
    fail "$dir/libMitsubishi_FX.so.1 is missing or not the library file itself"
  fi
  [ "$(readlink "$dir/libMitsubishi_FX.so")" = libMitsubishi_FX.so.1 ] ||
    fail "$dir/libMitsubishi_FX.so is not a link to libMitsubishi_FX.so.1"
  soname=$(readelf -d "$dir/libMitsubishi_FX.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libMitsubishi_FX.so.1 ] || fail "SONAME is '$soname'"
  if readelf -d "$dir/libMitsubishi_FX.so.1" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "the installed library carries a build-tree RPATH"
  fi
}

case $mode in
tree)
  rm -rf "$prefix"
  mkdir -p "$work"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
  check_library "$prefix/$libdir"
  cmp -s "$source/include/Mitsubishi_FX.h" "$prefix/$includedir/Mitsubishi_FX.h" ||
    fail "$prefix/$includedir/Mitsubishi_FX.h differs from include/Mitsubishi_FX.h"
  for f in pkgconfig/mitsubishi_fx.pc cmake/MitsubishiFX/MitsubishiFXConfig.cmake \
           cmake/MitsubishiFX/MitsubishiFXConfigVersion.cmake cmake/MitsubishiFX/MitsubishiFXTargets.cmake; do
    [ -f "$prefix/$libdir/$f" ] || fail "$prefix/$libdir/$f is missing"
  done
  for t in "${toollist[@]}"; do
    [ -x "$prefix/$bindir/$t" ] || fail "$prefix/$bindir/$t is missing"
  done
  # With the tools comes the dissector, its device map as the build wrote it.
  if [ ${#toollist[@]} -gt 0 ]; then
    for f in fx_link.lua fx_link_values.lua fx_link_devices.lua; do
      cmp -s "$build/tools/wireshark/$f" "$prefix/$datadir/mitsubishi-fx/wireshark/$f" ||
        fail "$prefix/$datadir/mitsubishi-fx/wireshark/$f is missing or not the build folder's $f"
    done
  fi
  echo "installed into $prefix"
  ;;
pkgconfig)
  dir=$work/pkgconfig
  rm -rf "$dir"; mkdir -p "$dir"
  use_pkgconfig "$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion mitsubishi_fx)" = "$(sed -n 's/^Version: //p' "$prefix/$libdir/pkgconfig/mitsubishi_fx.pc")" ] ||
    fail "pkg-config version"
  build_with_pkgconfig "$dir/fx_install_host"
  run_host "$dir/fx_install_host" "$dir"
  ;;
cmake)
  dir=$work/cmake
  rm -rf "$dir"; mkdir -p "$dir"
  args=(-S "$hostsrc" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix")
  [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  [ -n "$cxxflags" ] && args+=(-DCMAKE_CXX_FLAGS="$cxxflags")
  cmake "${args[@]}" >"$dir/configure.log" || { cat "$dir/configure.log"; fail "configure the host project"; }
  found=$(sed -n 's/^MitsubishiFX_DIR:PATH=//p' "$dir/build/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/MitsubishiFX" ] || fail "find_package used '$found'"
  cmake --build "$dir/build" || fail "build the host project"
  run_host "$dir/build/fx_install_host" "$dir"
  ;;
tools)
  dir=$work/tools
  rm -rf "$dir"; mkdir -p "$dir"
  start_sim "$prefix/$bindir/fxsim" "$dir/fxsim.out"
  "${emu[@]}" "$prefix/$bindir/fxhost" --verbose --port "$pty" \
    --no-stdin --json --cycles 2 --write D300=4660 D200 M5 >"$dir/fxhost.out" 2>"$dir/fxhost.err" ||
    { cat "$dir/fxhost.err" >&2; fail "fxhost against fxsim"; }
  stop_sim
  check_fxhost_library "$dir/fxhost.err" "$prefix/$libdir"
  grep -q '"D200":777' "$dir/fxhost.out" || { cat "$dir/fxhost.out"; fail "fxhost did not show D200 = 777"; }
  echo "fxhost polled fxsim on $pty"
  ;;
deb)
  dir=$work/deb
  rm -rf "$dir"; mkdir -p "$dir"
  cpack --config "$build/CPackConfig.cmake" -B "$dir/out" >"$dir/cpack.log" || { cat "$dir/cpack.log"; fail "cpack"; }
  debs=("$dir"/out/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $dir/out"; fi
  deb=${debs[0]}
  check_package_contents "$deb" "$dir/contents.txt"
  [ "$(dpkg-deb -f "$deb" Package)" = mitsubishi-fx ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
  dpkg-deb -f "$deb" Depends | grep -q 'libqt5core5a' || fail "Depends lacks libqt5core5a"
  root=$dir/root
  dpkg-deb -R "$deb" "$root"
  check_control_files "$deb" "$root"
  run_lintian "$deb"
  check_library "$root/usr/$libdir"
  "${emu[@]}" "$loadcheck" "$root/usr/$libdir/libMitsubishi_FX.so.1" || fail "load the unpacked library"
  for t in "${toollist[@]}"; do
    "${emu[@]}" "$root/usr/$bindir/$t" --help >/dev/null || fail "unpacked $t --help"
  done
  if has_tool fxhost; then
    "${emu[@]}" "$root/usr/$bindir/fxhost" --check --verbose D100 M0:8 >/dev/null 2>"$dir/fxhost.err" ||
      { cat "$dir/fxhost.err" >&2; fail "unpacked fxhost --check"; }
    check_fxhost_library "$dir/fxhost.err" "$root/usr/$libdir"
  fi
  # The unpacked package is enough to build a host: its .pc file finds the
  # header and library wherever the package was unpacked.
  use_pkgconfig "$root/usr/$libdir/pkgconfig"
  build_with_pkgconfig "$dir/fx_install_host"
  "${emu[@]}" "$dir/fx_install_host" || fail "host built against the unpacked package"
  version=$(dpkg-deb -f "$deb" Version)
  check_shlibdeps "$root" "$dir/fx_install_host" "$dir/shlibdeps" "${version%-*}"
  echo "package $deb checked"
  ;;
*)
  echo "run.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
