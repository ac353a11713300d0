#!/usr/bin/env bash
# Checks a macOS cross build (scripts/build_macos.sh): every program and test program is Mach-O
# for the architecture, says the minimum macOS version, and takes each external symbol from a
# library a Mac has (libSystem, libobjc, CoreFoundation, ApplicationServices), so that a typo in
# our declarations or a call a Mac lacks fails here rather than at a user's start.
# Usage: scripts/check_macos.sh BUILD-DIR ARCH [TESTS]   (ARCH: x86_64 or arm64; TESTS OFF for
# a build without the test programs)
set -euo pipefail
build=$1
arch=$2
tests=${3:-ON}
min_macos=11.7
allowed='libSystem|libobjc|CoreFoundation|ApplicationServices'
programs=(hl_notify/hl-notify hl_watcher_input/hl-watcher-input hl_watcher_afk/hl-watcher-afk
  hl_watcher_window/hl-watcher-window testserver/hl-testserver)
if [[ $tests == ON ]]; then
  programs+=(hl_core/hl_core_tests spanlet/spanlet_tests hl_transform/hl_transform_tests
    hl_client/hl_client_tests hl_input/hl_input_tests hl_program/hl_program_tests
    hl_notify/hl_notify_tests)
fi
failed=0
fail() { echo "macos: $1" >&2; failed=1; }
for program in "${programs[@]}"; do
  path=$build/$program
  if [[ ! -f $path ]]; then
    fail "$program was not built"
    continue
  fi
  description=$(file -b "$path")
  [[ $description == "Mach-O 64-bit $arch executable"* ]] ||
    fail "$program is not a Mach-O $arch program: $description"
  minos=$(llvm-otool-14 -l "$path" | awk '/cmd LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }')
  [[ $minos == "$min_macos" ]] || fail "$program: minimum macOS '${minos:-none}', not $min_macos"
  # Undefined symbols with the library each is bound to; one bound to none is looked up flat.
  strays=$(llvm-nm-14 -m -u "$path" | grep -Ev "\(from ($allowed)\)$" || true)
  if [[ -n $strays ]]; then
    fail "$program takes symbols from no library a Mac has:"
    echo "$strays" | head -20 >&2
  fi
done
(( failed == 0 )) || exit 1
echo "macos: $arch: ${#programs[@]} programs Mach-O $arch, macOS $min_macos and later, symbols from $(echo "$allowed" | tr '|' ' ')"
