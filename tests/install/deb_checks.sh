# shellcheck shell=bash
# Checks of the Debian package, sourced by run.sh (deb mode). They use run.sh's
# fail, toollist, libdir, includedir, bindir and arch.
# shellcheck disable=SC2154  # those variables are set by run.sh

# What the package must hold: one row each, "scope|what|path under /usr".
# Scope: all; tools (when the tools are built); each (once for each tool built,
# {tool} standing for its name).
package_table() {
  cat <<ROWS
all|library|$libdir/libMitsubishi_FX.so.1
all|link for linking hosts|$libdir/libMitsubishi_FX.so -> libMitsubishi_FX.so.1
all|public header|$includedir/Mitsubishi_FX.h
all|pkg-config file|$libdir/pkgconfig/mitsubishi_fx.pc
all|CMake package|$libdir/cmake/MitsubishiFX/MitsubishiFXConfig.cmake
all|CMake package version|$libdir/cmake/MitsubishiFX/MitsubishiFXConfigVersion.cmake
all|CMake targets|$libdir/cmake/MitsubishiFX/MitsubishiFXTargets.cmake
all|copyright|share/doc/mitsubishi-fx/copyright
all|Debian changelog|share/doc/mitsubishi-fx/changelog.Debian.gz
all|README|share/doc/mitsubishi-fx/README.md
all|host contract|share/doc/mitsubishi-fx/host-contract.md
all|example host|share/doc/mitsubishi-fx/examples/host/main.cpp
all|example host project|share/doc/mitsubishi-fx/examples/host/CMakeLists.txt
all|lintian overrides|share/lintian/overrides/mitsubishi-fx
tools|dissector|share/mitsubishi-fx/wireshark/fx_link.lua
tools|dissector value names|share/mitsubishi-fx/wireshark/fx_link_values.lua
tools|dissector device map|share/mitsubishi-fx/wireshark/fx_link_devices.lua
each|program|$bindir/{tool}
each|manual page|share/man/man1/{tool}.1.gz
each|bash completion|share/bash-completion/completions/{tool}
ROWS
}

# Every row against the package's file list (what dpkg -L lists once it is
# installed); all that is missing is named at once.
check_package_contents() {
  local deb=$1 out=$2 scope what path tool missing=()
  dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//' >"$out"
  cat "$out"
  while IFS='|' read -r scope what path; do
    case $scope in
    all) grep -qxF -- "./usr/$path" "$out" || missing+=("$what: /usr/$path") ;;
    tools)
      ((${#toollist[@]} == 0)) || grep -qxF -- "./usr/$path" "$out" || missing+=("$what: /usr/$path")
      ;;
    each)
      for tool in "${toollist[@]}"; do
        grep -qxF -- "./usr/${path//\{tool\}/$tool}" "$out" ||
          missing+=("$what of $tool: /usr/${path//\{tool\}/$tool}")
      done
      ;;
    esac
  done < <(package_table)
  if ((${#missing[@]})); then
    printf '  missing %s\n' "${missing[@]}" >&2
    fail "the package lacks ${#missing[@]} of the files it must hold (its list: $out)"
  fi
}

# The control files that give hosts' packages their dependency, the ldconfig
# trigger, and a changelog that names the package's version. `root` holds the
# package unpacked with dpkg-deb -R (its control files in DEBIAN/).
check_control_files() {
  local deb=$1 root=$2 version upstream want first listed exported
  version=$(dpkg-deb -f "$deb" Version)
  upstream=${version%-*}
  want="libMitsubishi_FX 1 mitsubishi-fx (>= $upstream)"
  [ "$(cat "$root/DEBIAN/shlibs")" = "$want" ] ||
    fail "DEBIAN/shlibs is '$(cat "$root/DEBIAN/shlibs")', not '$want'"
  first=$(head -n1 "$root/DEBIAN/symbols")
  [ "$first" = "libMitsubishi_FX.so.1 mitsubishi-fx #MINVER#" ] || fail "DEBIAN/symbols starts with '$first'"
  # The symbols file against what the packaged library really exports.
  listed=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$root/DEBIAN/symbols" | sort)
  exported=$(nm -D --defined-only "$root/usr/$libdir/libMitsubishi_FX.so.1" | awk '{print $3}' | sort)
  [ "$listed" = "$exported" ] ||
    fail "DEBIAN/symbols and the library's exports differ:" \
      "$(diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
  grep -qx 'activate-noawait ldconfig' "$root/DEBIAN/triggers" || fail "DEBIAN/triggers does not activate ldconfig"
  first=$(zcat "$root/usr/share/doc/mitsubishi-fx/changelog.Debian.gz" | head -n1)
  [[ $first == "mitsubishi-fx ($version) "* ]] ||
    fail "changelog.Debian.gz starts with '$first', not an entry for $version"
}

# A host's own package: dpkg-shlibdeps, given the unpacked package as one being
# built beside it, must make the host depend on mitsubishi-fx. Only for this
# machine's architecture, whose libraries dpkg-shlibdeps can read.
check_shlibdeps() {
  local root=$1 host=$2 work=$3 upstream=$4 deps
  if ! command -v dpkg-shlibdeps >/dev/null || [ "$arch" != "$(dpkg --print-architecture)" ]; then
    echo "dpkg-shlibdeps check skipped (needs dpkg-dev, on a $arch machine)"
    return 0
  fi
  rm -rf "$work"
  mkdir -p "$work/debian/fx-host/usr/bin"
  ln -s "$root" "$work/debian/mitsubishi-fx"
  printf 'Source: fx-host\n\nPackage: fx-host\nArchitecture: any\n' >"$work/debian/control"
  cp "$host" "$work/debian/fx-host/usr/bin/fx-host"
  deps=$(cd "$work" && dpkg-shlibdeps -O debian/fx-host/usr/bin/fx-host) ||
    fail "dpkg-shlibdeps on a host built against the package"
  echo "$deps"
  [[ $deps == *"mitsubishi-fx (>= $upstream)"* ]] ||
    fail "dpkg-shlibdeps gave the host no dependency 'mitsubishi-fx (>= $upstream)'"
}

# lintian, when installed (scripts/deps.sh installs it): no error, no warning.
run_lintian() {
  local deb=$1
  if ! command -v lintian >/dev/null; then
    echo "lintian not installed: its check skipped"
    return 0
  fi
  local args=(--info --fail-on 'error,warning')
  # A build tree configured for /usr/local packs its libraries into plain lib;
  # scripts/package.sh configures for /usr, which gives the multiarch folder
  # that pkg-config's cross wrapper searches. Only that one tag is let pass.
  [[ $libdir == lib/* ]] || args+=(--suppress-tags pkg-config-unavailable-for-cross-compilation)
  lintian "${args[@]}" "$deb" || fail "lintian reports errors or warnings on $deb"
}
