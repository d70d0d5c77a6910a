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
