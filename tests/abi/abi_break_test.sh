#!/usr/bin/env bash
# The ABI check against changes made on purpose: a copy of the library's
# sources in a temporary folder, patched one row at a time, builds only the
# library and runs the copy's scripts/abi_check.sh, then its
# scripts/abi_baseline.sh, against the copy of abi/.
# Usage: abi_break_test.sh SOURCE_DIR CXX=COMPILER TOOLCHAIN=FILE (either may be empty)
# Exit 77 when the check cannot run here (its reason is printed).
set -euo pipefail

src=$1
cxx=${2#CXX=}
toolchain=${3#TOOLCHAIN=}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
pristine=$work/pristine
mkdir -p "$pristine"
# What configuring and building the library alone reads, and the ABI scripts
# with their baselines.
cp -r "$src"/{CMakeLists.txt,cmake,packaging,src,include,sim,scripts,abi} "$pristine"/
cp -r "$pristine" "$tree"

config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=OFF)
[ -z "$cxx" ] || config+=(-DCMAKE_CXX_COMPILER="$cxx")
[ -z "$toolchain" ] || config+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake -S "$tree" -B "$tree/build" "${config[@]}" >/dev/null

# edit FILE SED_ARGS...: a patch that does not apply fails the row rather than
# leaving the tree as it was.
edit() {
  local file=$tree/$1
  shift
  cp "$file" "$work/before"
  sed -i "$@" "$file"
  if cmp -s "$file" "$work/before"; then
    echo "patch did not apply to $file: sed $*" >&2
    return 1
  fi
}
# The patches: each is one change a developer might make.
internal_field() { edit src/mitsubishi_fx/driver_instance.h 's/^    int32_t callbackContext;.*/&\n    int32_t addedInternalWord = 0;/'; }
record_field() {
  edit include/Mitsubishi_FX.h -e 's/^    int32_t callbackArg = 0;.*/&\n    int32_t addedWord = 0;/' \
    -e 's/ \&\& sizeof(ComInfo) == 76//'
}
export_removed() { edit src/exports.map '/^    SetLineTiming;$/d'; }
export_added() {
  edit src/library.cpp '$a extern "C" __attribute__((visibility("default"))) int FxAddedExport() { return 0; }' &&
    edit src/exports.map 's/^    SetLineTiming;$/&\n    FxAddedExport;/'
}
# A fourth version number, and a 9 after the SONAME's: new, whatever they are now.
version_raised() {
  edit CMakeLists.txt 's/^\(project(Mitsubishi_FX VERSION [0-9.]*\)/\1.1/' || return 1
  # The package's changelog must open with the version the build carries.
  local v
  v=$(sed -n 's/^project(Mitsubishi_FX VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
  { printf 'mitsubishi-fx (%s-1) unstable; urgency=medium\n\n  * A scratch version.\n\n' "$v"
    printf ' -- ABI check <abi@localhost>  Mon, 04 Jan 2027 00:00:00 +0000\n\n'
    cat "$pristine/packaging/changelog"; } >"$tree/packaging/changelog"
}
soname_raised() { edit CMakeLists.txt 's/VERSION \([0-9]*\) SOVERSION \([0-9]*\)$/VERSION \19 SOVERSION \29/'; }

# Back to the copy as it came, file by file: a restored file gets a new time,
# so what depends on it is built again, and nothing else.
restore() {
  local f
  while IFS= read -r f; do
    cmp -s "$pristine/$f" "$tree/$f" || cp "$pristine/$f" "$tree/$f"
  done < <(cd "$pristine" && find . -type f)
}

# run WHAT EXIT TEXT: runs the copy's script WHAT, expecting its exit status
# EXIT and, when TEXT is given, TEXT in its output.
run() {
  local what=$1 want=$2 text=$3 got=0 out lib
  lib=$(readlink -f "$tree/build/libMitsubishi_FX.so")
  if [ "$what" = check ]; then
    out=$("$tree/scripts/abi_check.sh" "$lib" 2>&1) || got=$?
  else
    out=$("$tree/scripts/abi_baseline.sh" "$tree/build" 2>&1) || got=$?
  fi
  sed 's/^/  /' <<<"$out"
  ((got != 77)) || exit 77
  if ((got != want)) || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAIL: abi_$what exited $got, expected $want${text:+ with \"$text\"}" >&2
    return 1
  fi
}

# patches | check exit | text in its report | baseline exit (then the check
# again: 0) | text in the baseline script's output
rows=(
  "                             |0|matches            |0|nothing to renew"
  "internal_field               |0|matches            |0|nothing to renew"
  "export_removed               |2|'function void SetLineTiming(int32_t, int32_t)'|1|refusing"
  "record_field                 |2|'int32_t addedWord', at offset 608|1|refusing"
  "record_field version_raised  |2|data member insertion|1|new SONAME"
  "record_field soname_raised   |2|under the new SONAME|0|wrote"
  "export_added                 |1|[A] 'function int FxAddedExport()'|1|refusing"
  "export_added version_raised  |1|1 Added function   |0|wrote"
)
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r patches check_exit check_text base_exit base_text <<<"$row"
  patches=$(xargs <<<"$patches")
  check_text=$(sed 's/ *$//' <<<"$check_text")
  echo "== ${patches:-no change}"
  restore
  for p in $patches; do
    $p || { failed=1; continue 2; }
  done
  if ! cmake --build "$tree/build" -j2 --target Mitsubishi_FX >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "FAIL: the patched library did not build" >&2
    failed=1
    continue
  fi
  run check "$check_exit" "$check_text" || { failed=1; continue; }
  run baseline "$base_exit" "$base_text" || { failed=1; continue; }
  if ((base_exit == 0)); then
    run check 0 matches || failed=1
  fi
done
exit $failed
