#!/usr/bin/env bash
# Checks that every writable global of some product archives belongs to a
# reset group. Usage: tools/reset_groups.sh <groups file> <archive>...
#
# The writable data symbols are read from the archives with
# `nm -C --defined-only` (types b, B, d, D, the unique globals u of inline
# functions and the weak objects V, v; nm shows thread-local ones as b, B, d
# or D too), leaving out what the compiler and the sanitizers emit (guard
# variables, vtables, type information, sanitizer records, standard-library
# statics).
#
# Each line of the groups file is `<group> <symbol>`, the symbol exactly as
# nm -C prints it. A group is either the name of a reset function
# `reset_<group>_state()` that one of the archives defines, or one of the
# marks below, which need a reason after " -- ":
#   constant  set at start-up (or at compile time) and never written later
#   machine   put back by the machine or its publication, not by the reset
#   owner     set and cleared by the unit that owns it as it starts and stops
#   kept      kept across resets on purpose
# Fails, listing them, on a symbol without a group, a line naming a symbol
# the archives do not define as writable (except a constant, which another
# compiler may place in read-only data), a group without its reset function,
# and a mark without a reason.
set -euo pipefail

. "$(dirname "$0")/nm_globals.sh"
nm_globals_check_args reset_groups "$@"
groups_file=$1
shift

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -C --defined-only "$@" >"$tmp/nm"

# Writable data, one demangled name a line.
sed -nE 's/^[0-9a-f]+ [bBdDuVv] (.*)$/\1/p' "$tmp/nm" |
  grep -vE "^(${nm_globals_emitted})" |
  LC_ALL=C sort -u >"$tmp/symbols"

# Defined functions, to find the reset functions.
sed -nE 's/^[0-9a-f]+ [Tt] (.*)$/\1/p' "$tmp/nm" | LC_ALL=C sort -u >"$tmp/functions"

fail=0
: >"$tmp/listed"
# One line of the groups file, split by nm_globals_each_line.
check_line() {
  local lineno=$1 group=$2 symbol=$3 reason=$4
  case "$group" in
    constant | machine | owner | kept)
      if [ -z "$reason" ]; then
        echo "reset_groups: $groups_file:$lineno: '$group' needs a reason after ' -- ': $symbol" >&2
        fail=1
      fi
      ;;
    *)
      if ! grep -qxE "(.*::)?reset_${group}_state(\(\))?" "$tmp/functions"; then
        echo "reset_groups: $groups_file:$lineno: no reset function reset_${group}_state() in the archives" >&2
        fail=1
      fi
      ;;
  esac
  if [ "$group" != constant ] && ! grep -qxF -- "$symbol" "$tmp/symbols"; then
    echo "reset_groups: $groups_file:$lineno: no such writable symbol in the archives: $symbol" >&2
    fail=1
  fi
  printf '%s\n' "$symbol" >>"$tmp/listed"
}
nm_globals_each_line reset_groups "$groups_file" check_line

nm_globals_unlisted "$tmp/symbols" "$tmp/listed" "reset_groups: globals that belong to no reset group (add each to $groups_file):"

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "reset_groups: $(wc -l <"$tmp/symbols") writable globals, each in a reset group"
