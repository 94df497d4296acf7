#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, as root or with sudo.
# Usage: scripts/deps.sh [--no-defaults] [--multiarch ARCH]... [packages...]
#   by default the packages the build and the tests need, plus those named;
#   --no-defaults   only the packages named
#   --multiarch A   add the foreign architecture A first (for pkg:A names)
set -euo pipefail
# libncurses-dev: fxhost's live table; tmux: its test in a real terminal;
# libpcap-dev: fxhost --record and fxsim --replay; tshark: the dissector's
# test; python3-matplotlib: scripts/line_picture.py.
defaults=(cmake g++ make pkg-config dpkg-dev qtbase5-dev libgtest-dev libncurses-dev python3 tmux libpcap-dev tshark
          python3-matplotlib)
# bash-completion: loads the tools' completion (share/bash-completion/completions).
defaults+=(bash-completion)
# abigail-tools: the ABI check of the library against abi/ (abidw, abidiff).
defaults+=(abigail-tools)
# lintian: the Debian package's check (scripts/package.sh, the package test).
defaults+=(lintian)
archs=()
need=()
while (($#)); do
  case "$1" in
  --no-defaults) defaults=() ;;
  --multiarch) archs+=("$2"); shift ;;
  *) need+=("$1") ;;
  esac
  shift
done
need=("${defaults[@]}" "${need[@]}")

# A plain name means this machine's architecture (or "all"); with armhf beside
# it, dpkg reports one line for each architecture installed.
native=$(dpkg --print-architecture)
installed() {
  local want=("$native" all)
  [[ $1 == *:* ]] && want=("${1##*:}")
  dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$1" 2>/dev/null |
    grep -qE "^($(IFS='|'; echo "${want[*]}")) installed$"
}
missing=()
for p in "${need[@]}"; do
  installed "$p" || missing+=("$p")
done
((${#missing[@]})) || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
for a in "${archs[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || "${as_root[@]}" dpkg --add-architecture "$a"
done
echo "installing: ${missing[*]}"
t0=$SECONDS
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "installed in $((SECONDS - t0)) s"
