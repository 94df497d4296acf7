#!/usr/bin/env bash
# Renews the ABI baseline in abi/<arch>/ from a build of the driver library,
# together with the SONAME and project version it was made for (abi/<arch>/release).
# Refuses unless the release changed since the baseline was made: a removed
# or changed export, or a changed record layout, needs a new SONAME; added
# exports need at least a new version. Commit abi/ with that change.
# Usage: scripts/abi_baseline.sh [BUILD_DIR]   (default: build; RelWithDebInfo)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/abi_common.sh"

build=${1:-$abi_root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "abi: $build is not a configured build folder: run cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo" >&2
  exit 1
fi
# Brings the library, and the version in the cache, up to date with the tree.
cmake --build "$build" -j2 --target Mitsubishi_FX >/dev/null
lib=$(readlink -f "$build/$abi_library_name.so")
if ! abi_has_debug_info "$lib"; then
  echo "abi: $lib has no debug info: make the baseline from a RelWithDebInfo or Debug build" >&2
  exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$soname" ] || [ -z "$version" ]; then
  echo "abi: cannot read the SONAME of $lib or the project version in $build/CMakeCache.txt" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
abi_dump "$lib" "$work/now.abi"
arch=$(abi_arch "$work/now.abi")
dir=$abi_root/abi/$arch
baseline=$dir/$abi_library_name.abi

if [ -f "$baseline" ]; then
  read -r made_soname made_version <<<"$(abi_release_of "$dir")"
  abi_compare "$baseline" "$work/now.abi"
  [ "$abi_kind" = same ] || echo "$abi_report"
  if [ "$abi_kind" = error ]; then
    echo "abi: abidiff failed (exit $abi_rc) comparing with $baseline" >&2
    exit 1
  fi
  if [ "$soname" = "$made_soname" ] && [ "$version" = "$made_version" ]; then
    if [ "$abi_kind" = same ]; then
      echo "abi: abi/$arch already holds this ABI ($soname $version): nothing to renew"
      exit 0
    fi
    echo "abi: refusing to renew abi/$arch: it was made for $soname $version, as this build is." \
         "Raise the version in CMakeLists.txt (added exports) or the SONAME (anything else) first." >&2
    exit 1
  fi
  if [ "$abi_kind" = breaking ] && [ "$soname" = "$made_soname" ]; then
    echo "abi: refusing to renew abi/$arch: the change above breaks hosts built against $soname;" \
         "a new version is not enough, give the library a new SONAME (SOVERSION in CMakeLists.txt)." >&2
    exit 1
  fi
fi

mkdir -p "$dir"
cp "$work/now.abi" "$baseline"
printf 'soname=%s\nversion=%s\nabidw=%s\n' "$soname" "$version" "$(abidw --version | sed 's/^abidw: //')" >"$dir/release"
echo "abi: wrote $baseline for $soname $version; commit abi/$arch with the change that needs it"
