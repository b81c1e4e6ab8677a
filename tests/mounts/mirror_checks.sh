# Checks that the mounted tests share; sourced, with $src the source tree and
# fail() defined by the script that sources it.

# Seconds since 1970 down to a whole two-second unit.
in_units() { echo $(($1 - $1 % 2)); }

# The time, in seconds since 1970, that a copy of the file at $1 must hold
# to the two-second unit: the source's, clamped into the years the format
# holds.
copy_time() {
  local seconds year
  seconds="$(stat -c %Y "$1")"
  year="$(date -d "@$seconds" +%Y)"
  if [ "$year" -lt 1980 ]; then
    date -d '1980-01-01 00:00:00' +%s
  elif [ "$year" -gt 2107 ]; then
    date -d '2107-12-31 23:59:58' +%s
  else
    in_units "$seconds"
  fi
}

# Every file in the target tree $1 holds the content and the time of a
# source file of its name. The name is compared without regard to case: a
# drive may show names in another case than they were given (lowntfs-3g with
# ignore_case shows all in lower case), and which of two names that fold
# into one is mirrored is not this check's business.
check_copies() {
  local target="$1" file relative candidate found
  local -a sources=()
  while IFS= read -r -d '' file; do sources+=("${file#"$src"/}"); done < <(find "$src" -type f -print0)
  while IFS= read -r -d '' file; do
    relative="${file#"$target"/}"
    found=""
    for candidate in "${sources[@]}"; do
      [ "${candidate,,}" = "${relative,,}" ] && cmp -s "$file" "$src/$candidate" && found="$candidate"
    done
    [ -n "$found" ] || fail "$relative holds the content of no source file of its name"
    [ "$(in_units "$(stat -c %Y "$file")")" = "$(copy_time "$src/$found")" ] ||
      fail "$relative is dated $(stat -c %y "$file"), its source $(stat -c %y "$src/$found")"
  done < <(find "$target" -type f -print0)
}
