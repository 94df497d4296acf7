# The ABI dump and comparison that scripts/abi_check.sh and
# scripts/abi_baseline.sh share (sourced, not run).
#
# The dump holds what a host depends on: the exported functions, PLC_driver,
# and the types they reach that the public header declares (the records'
# sizes and member offsets), read from the library's debug info. Locations,
# build paths and DT_NEEDED are left out, so a build in another folder, or one
# whose internals differ, dumps the same ABI. abidiff judges equality, not the
# text: the order of the dump follows the translation units.

abi_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
abi_library_name=libMitsubishi_FX

# abi_dump LIBRARY OUT: the dump of LIBRARY, a build of this tree, the public
# types being those declared under include/; translation unit paths are made
# relative to the tree.
abi_dump() {
  abidw --headers-dir "$abi_root/include" --drop-private-types --exported-interfaces-only \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash \
    "$1" | sed "s|path='$abi_root/|path='|" >"$2"
}

# abi_has_debug_info LIBRARY: without it abidw sees the symbols but no types.
abi_has_debug_info() {
  readelf -S "$1" | grep -q '\.debug_info'
}

# abi_arch DUMP: the baseline folder's name for the dump's architecture.
abi_arch() {
  local a
  a=$(sed -n "s/^<abi-corpus .*architecture='\([^']*\)'.*/\1/p" "$1")
  case $a in
    elf-amd-x86_64) echo x86_64 ;;
    elf-arm) echo arm ;;
    *) echo "${a#elf-}" ;;
  esac
}

# abi_soname DUMP: the SONAME the dumped library carries.
abi_soname() {
  sed -n "s/^<abi-corpus .*soname='\([^']*\)'.*/\1/p" "$1"
}

# abi_compare BASELINE DUMP: runs abidiff and sets abi_report (its output),
# abi_rc (its exit status) and abi_kind:
#   same      nothing a host sees changed
#   added     exports were added, nothing removed or changed: compatible
#   breaking  an export removed or changed, or a record's layout changed
#   error     abidiff failed (bit 0: error, bit 1: usage)
# abidiff's bit 2 (a change) does not tell an addition from a layout change,
# and bit 3 (incompatible) is set for removals only; the summary lines do.
abi_compare() {
  abi_rc=0
  abi_report=$(abidiff "$1" "$2" 2>&1) || abi_rc=$?
  if ((abi_rc == 0)); then
    abi_kind=same
  elif ((abi_rc & 3)); then
    abi_kind=error
  else
    local removed_changed added
    read -r removed_changed added < <(awk '/summary:/ {
        for (i = 2; i <= NF; i++) {
          if ($i ~ /^(Removed|Changed)/) rc += $(i - 1)
          if ($i ~ /^Added/) a += $(i - 1)
        }
      } END { print rc + 0, a + 0 }' <<<"$abi_report")
    if ((abi_rc & 8 || removed_changed > 0 || added == 0)); then
      abi_kind=breaking
    else
      abi_kind=added
    fi
  fi
}

# abi_release_of DIR: "SONAME VERSION" recorded with the baseline in DIR.
abi_release_of() {
  local f=$1/release
  [ -f "$f" ] || return 0
  echo "$(sed -n 's/^soname=//p' "$f") $(sed -n 's/^version=//p' "$f")"
}
