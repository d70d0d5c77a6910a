#!/usr/bin/env bash
# The launcher's state-group check refuses each kind of faulty list: the
# real list is changed one way at a time and the check must fail, naming
# the fault. Usage: state_groups_faults.sh <check> <groups file> <archive>...
set -uo pipefail

check=$1
list=$2
shift 2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! "$check" "$list" "$@" >"$tmp/out" 2>&1; then
  echo "the unchanged list is refused:" >&2
  cat "$tmp/out" >&2
  exit 1
fi

# The first owned global of the list, to change.
line=$(grep -v -e '^#' -e '^$' -e ' -- constant' "$list" | head -n 1)
owner=${line%% *}
symbol=${line#* }

constant=$(grep -v -e '^#' "$list" | grep -m 1 -e ' -- constant: ')

# Writes the list with one line in place of another (an empty one drops it).
replace() {
  awk -v old="$1" -v new="$2" '$0 == old && !done { done = 1; if (new != "") print new; next } { print }' "$list"
}

# Each case: its name, the faulty list, and the words the check must print.
make_case() {
  case "$1" in
    unlisted) replace "$line" "" ;;
    owner) replace "$line" "not_$owner $symbol" ;;
    twice) cat "$list" && echo "$line" ;;
    reason) replace "$constant" "${constant%% -- *} -- constant: " ;;
    mark) replace "$line" "$line -- kept" ;;
    gone) cat "$list" && echo "$owner no_such_global_of_$owner" ;;
    nosymbol) cat "$list" && echo "$owner" ;;
  esac
}
names=(unlisted owner twice reason mark gone nosymbol)
expects=(
  "belong to no state group"
  "not_$owner defines no writable"
  "listed twice"
  "expected ' -- constant: <reason>'"
  "expected ' -- constant: <reason>'"
  "defines no writable no_such_global_of_$owner"
  "expected '<group> <symbol>'"
)

fail=0
for k in "${!names[@]}"; do
  name=${names[$k]}
  expect=${expects[$k]}
  make_case "$name" >"$tmp/list"
  if cmp -s "$tmp/list" "$list"; then
    echo "case '$name': the list did not change" >&2
    fail=1
    continue
  fi
  if "$check" "$tmp/list" "$@" >"$tmp/out" 2>&1; then
    echo "case '$name': the check passed a faulty list" >&2
    fail=1
  elif ! grep -qF -- "$expect" "$tmp/out"; then
    echo "case '$name': the check failed without saying \"$expect\":" >&2
    cat "$tmp/out" >&2
    fail=1
  fi
done
[ "$fail" -eq 0 ] && echo "state_groups_faults: ${#names[@]} faulty lists refused (changed: $symbol)"
exit "$fail"
