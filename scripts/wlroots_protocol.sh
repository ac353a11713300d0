#!/usr/bin/env bash
# Prints the path of the foreign-toplevel protocol's description, which the wlroots window
# source is generated from. Debian ships it in no binary package, only in wlroots' source
# package (protocol/wlr-foreign-toplevel-management-unstable-v1.xml): it is taken from there
# once, checked against the package's .dsc, and kept in a cache folder that later builds reuse
# without the network. Run by CMake when it configures a Linux build, and by install-deps.sh.
# HL_PROTOCOLS_CACHE sets the folder (default ~/.cache/hourloom-protocols).
set -euo pipefail
cache=${HL_PROTOCOLS_CACHE:-$HOME/.cache/hourloom-protocols}
name=wlr-foreign-toplevel-management-unstable-v1.xml
if [[ -s $cache/$name ]]; then
  echo "$cache/$name"
  exit 0
fi

fail() {
  echo "wlroots_protocol: $*" >&2
  exit 1
}
as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

command -v apt-get > /dev/null ||
  fail "no apt-get to fetch wlroots' source package: give the path of $name in" \
       "HL_WLR_FOREIGN_TOPLEVEL_XML"

# Debian's source packages need a deb-src entry beside the deb one, for this release.
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src' /etc/apt/sources.list; then
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $release ]] || fail "no VERSION_CODENAME in /etc/os-release"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$release" | as_root tee /etc/apt/sources.list.d/hourloom-deb-src.sources > /dev/null
  as_root apt-get update -qq
fi

# In a folder of its own, moved into place last: builds configured at the same time each
# fetch, and one cut short leaves nothing behind.
mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get source --download-only wlroots) > "$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "cannot fetch wlroots' source package"
fi
dsc=$(echo "$work"/wlroots_*.dsc)
[[ -f $dsc ]] || fail "wlroots' source package came without its .dsc"
# apt checked the .dsc against the signed index; the .dsc's checksums vouch for the tarball.
awk '/^Checksums-Sha256:/ { listed = 1; next } /^[^ ]/ { listed = 0 }
     listed && NF == 3 { print $1 "  " $3 }' "$dsc" > "$work/sums"
[[ -s $work/sums ]] || fail "no checksums in $(basename "$dsc")"
(cd "$work" && sha256sum --quiet -c sums) ||
  fail "wlroots' source files do not match the checksums of $(basename "$dsc")"
tar -xf "$work"/wlroots_*.orig.tar.* -C "$work" --wildcards "*/protocol/$name" ||
  fail "no protocol/$name in wlroots' sources"
cp "$dsc" "$cache/"  # where the description came from
mv "$work"/*/protocol/"$name" "$cache/$name"
echo "$cache/$name"
