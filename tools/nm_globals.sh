# Shared by tools/reset_groups.sh and tools/state_groups.sh, which check that
# each writable global of some libraries belongs to a group: the argument
# check and the names of what the compiler, the sanitizers and the standard
# library emit (guard variables, vtables, type information, sanitizer
# records, standard-library statics), which belong to no group. Sourced.

# The alternatives of an extended or Perl regular expression.
nm_globals_emitted='guard variable for |vtable for |construction vtable for |VTT for |typeinfo |reference temporary |DW\.ref\.|__odr_asan|__asan|__ubsan|__sancov|__gcov|\.L|_GLOBAL__|std::'

# nm_globals_check_args <tool name> <groups file> <archive>...: exits 2 with
# a message unless the groups file and every archive exist.
nm_globals_check_args() {
  local tool=$1
  shift
  if [ $# -lt 2 ]; then
    echo "usage: $tool <groups file> <archive>..." >&2
    exit 2
  fi
  local groups_file=$1
  shift
  local a
  for a in "$@"; do
    if [ ! -f "$a" ]; then
      echo "$tool: no archive $a" >&2
      exit 2
    fi
  done
  if [ ! -f "$groups_file" ]; then
    echo "$tool: no groups file $groups_file" >&2
    exit 2
  fi
}

# nm_globals_each_line <tool> <groups file> <handler>: calls
# `<handler> <line number> <group> <symbol> <note>` for each line
# `<group> <symbol>[ -- <note>]` of the groups file, skipping blank and
# comment lines; a line without both parts is reported and sets fail=1.
nm_globals_each_line() {
  local tool=$1 file=$2 handler=$3 line rest group symbol note lineno=0
  while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case "$line" in '' | '#'*) continue ;; esac
    group=${line%% *}
    rest=${line#* }
    note=
    case "$rest" in *' -- '*)
      note=${rest#* -- }
      rest=${rest%% -- *}
      ;;
    esac
    symbol=$rest
    if [ "$group" = "$line" ] || [ -z "$symbol" ]; then
      echo "$tool: $file:$lineno: expected '<group> <symbol>'" >&2
      fail=1
      continue
    fi
    "$handler" "$lineno" "$group" "$symbol" "$note"
  done <"$file"
}

# nm_globals_unlisted <found> <listed> <message>: prints the message and the
# lines of the sorted file <found> that <listed> lacks (tabs as spaces), and
# sets fail=1, when there are any.
nm_globals_unlisted() {
  local unknown
  unknown=$(LC_ALL=C sort -u "$2" | LC_ALL=C comm -23 "$1" -)
  if [ -n "$unknown" ]; then
    echo "$3" >&2
    printf '%s\n' "$unknown" | sed 's/^/  /; s/\t/ /' >&2
    fail=1
  fi
}
