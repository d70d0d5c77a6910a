#!/usr/bin/env bash
# Checks that every writable global of the launcher libraries belongs to one
# state group, owned by one screen or service. Usage:
#   tools/state_groups.sh <groups file> <archive>...
#
# The writable data symbols are read from the archives with
# `nm -C --defined-only`, as tools/reset_groups.sh reads them (types b, B,
# d, D, u, V, v, leaving out what the compiler, the sanitizers and the
# standard library emit), together with the object each comes from. Function-
# local statics count as globals.
#
# Each line of the groups file is `<group> <symbol>`, the symbol exactly as
# nm -C prints it. The group is the screen or service that owns the symbol,
# named as its source file without the extension (`screens_settings` for
# screens_settings.cpp), and the symbol must be defined in that object; two
# owners may each have a static of the same name. A table or record that is
# never written after start-up ends its line with " -- constant: <reason>".
# Fails, listing them, on a symbol of no group, a line listed twice, a line
# naming a symbol its owner does not define as writable (except a constant,
# which another compiler may place in read-only data), and a constant without
# a reason.
set -euo pipefail

. "$(dirname "$0")/nm_globals.sh"
nm_globals_check_args state_groups "$@"
groups_file=$1
shift

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One line a writable symbol: `<object stem><TAB><demangled name>`.
nm -C --defined-only "$@" |
  awk '
    /^$/ { next }
    /:$/ { obj = $0; sub(/:$/, "", obj); sub(/.*\//, "", obj); sub(/\..*$/, "", obj); next }
    /^[0-9a-f]+ [bBdDuVv] / { name = $0; sub(/^[0-9a-f]+ [bBdDuVv] /, "", name); print obj "\t" name }
  ' |
  grep -vP "\t(${nm_globals_emitted})" |
  LC_ALL=C sort -u >"$tmp/owned"

fail=0
: >"$tmp/listed"
# One line of the groups file, split by nm_globals_each_line.
check_line() {
  local lineno=$1 group=$2 symbol=$3 note=$4
  constant=0
  if [ -n "$note" ]; then
    case "$note" in
      'constant: '?*) constant=1 ;;
      *)
        echo "state_groups: $groups_file:$lineno: expected ' -- constant: <reason>': $symbol" >&2
        fail=1
        ;;
    esac
  fi
  entry=$(printf '%s\t%s' "$group" "$symbol")
  if grep -qxF -- "$entry" "$tmp/listed"; then
    echo "state_groups: $groups_file:$lineno: listed twice: $group $symbol" >&2
    fail=1
  fi
  printf '%s\n' "$entry" >>"$tmp/listed"
  if [ "$constant" -eq 0 ] && ! grep -qxF -- "$entry" "$tmp/owned"; then
    owners=$(awk -F'\t' -v s="$symbol" '{ n = $0; sub(/^[^\t]*\t/, "", n) } n == s { print $1 }' "$tmp/owned" |
      LC_ALL=C sort -u | tr '\n' ' ')
    echo "state_groups: $groups_file:$lineno: $group defines no writable $symbol (defined in: ${owners:-nothing})" >&2
    fail=1
  fi
}
nm_globals_each_line state_groups "$groups_file" check_line

nm_globals_unlisted "$tmp/owned" "$tmp/listed" "state_groups: globals that belong to no state group (add each to $groups_file as '<owner> <symbol>'):"

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "state_groups: $(wc -l <"$tmp/owned") writable globals, each in the state group of its owner"
