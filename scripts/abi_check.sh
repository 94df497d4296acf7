#!/usr/bin/env bash
# Compares the built driver library's ABI with the baseline kept in abi/ for
# its architecture. Any difference fails, an added export too: the baseline
# records the whole surface, and renewing it is a deliberate step
# (scripts/abi_baseline.sh).
# Usage: scripts/abi_check.sh LIBRARY   (a build of this tree)
# Exit: 0 same ABI; 1 exports added only; 2 an export or a layout changed;
#       3 abidw or abidiff failed; 77 not checked here (the reason is printed).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/abi_common.sh"

if [ $# -ne 1 ]; then
  echo "usage: scripts/abi_check.sh LIBRARY" >&2
  exit 3
fi
lib=$1

for tool in abidw abidiff readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "abi: $tool not found, ABI not checked: install abigail-tools and binutils (scripts/deps.sh)"
    exit 77
  fi
done
if [ ! -f "$lib" ]; then
  echo "abi: $lib not found: build the library first" >&2
  exit 3
fi
if ! abi_has_debug_info "$lib"; then
  echo "abi: $lib has no debug info, ABI not checked: the check needs a RelWithDebInfo or Debug build"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! abi_dump "$lib" "$work/now.abi"; then
  echo "abi: abidw could not read $lib" >&2
  exit 3
fi
arch=$(abi_arch "$work/now.abi")
dir=$abi_root/abi/$arch
baseline=$dir/$abi_library_name.abi
if [ ! -f "$baseline" ]; then
  echo "abi: no baseline for $arch ($baseline), ABI not checked: record one with" \
       "scripts/abi_baseline.sh BUILD_DIR from a RelWithDebInfo build for $arch"
  exit 77
fi
read -r made_soname made_version <<<"$(abi_release_of "$dir")"
made="made for ${made_soname:-?} ${made_version:-?}"

abi_compare "$baseline" "$work/now.abi"
case $abi_kind in
  same)
    echo "abi: $lib matches abi/$arch ($made)"
    exit 0 ;;
  error)
    echo "$abi_report" >&2
    echo "abi: abidiff failed (exit $abi_rc) comparing $lib with $baseline" >&2
    exit 3 ;;
esac
echo "$abi_report"
echo "abi: $lib differs from abi/$arch ($made), abidiff exit $abi_rc."
if [ "$abi_kind" = added ]; then
  echo "abi: exports were added only, which hosts built before keep working with. If the addition is" \
       "meant, raise the minor number of project(... VERSION) in CMakeLists.txt and run" \
       "scripts/abi_baseline.sh BUILD_DIR; commit abi/ with that change."
  exit 1
fi
soname=$(abi_soname "$work/now.abi")
if [ "$soname" != "$made_soname" ]; then
  echo "abi: an export was removed or changed, or a shared record's layout changed, under the new SONAME" \
       "$soname: if that is meant, run scripts/abi_baseline.sh BUILD_DIR and commit abi/ with the change."
else
  echo "abi: an export was removed or changed, or a shared record's layout changed: hosts built against" \
       "$soname would break. Undo the change; if it is meant, give the library a new SONAME" \
       "(SOVERSION in CMakeLists.txt) and run scripts/abi_baseline.sh BUILD_DIR; commit abi/ with that change."
fi
exit 2
