#!/usr/bin/env bash
# The README's table of result codes says what the libraries do: every code that the public
# headers define is either in the table (returned) or in the list of codes nothing returns,
# with the header's number; a code in the table is returned somewhere in the libraries'
# sources, and a code in the list nowhere. "Returned" is the code's name on a source line that
# returns it or ends a transfer with it (return, FinishTransfer, StepFailed, ResultCode =).
#   result_codes.sh SOURCE_DIR
set -euo pipefail
ROOT=$1
README=$ROOT/README.md
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# NAME NUMBER for every code of the public headers.
defined=$(sed -nE 's/^#define ((SIO|XY|ASC)_[A-Z0-9_]+) \((-[0-9]+)\).*/\1 \3/p' \
  "$ROOT/serial/ovik32.h" "$ROOT/xymodem/bresk32.h" "$ROOT/ascii/tambel32.h")
[ -n "$defined" ] || { echo "FAIL no codes found in the headers"; exit 1; }

section=$(sed -n '/^## Result codes/,/^## /p' "$README")
# NUMBER NAME for every row of the table: | -NNN | `NAME` | meaning |
table=$(sed -nE 's/^\| (-[0-9]+) \| `([A-Z0-9_]+)` \|.*/\1 \2/p' <<<"$section")
[ -n "$table" ] || { echo "FAIL no table under '## Result codes' in README.md"; exit 1; }
# The codes of the sentence "The codes ... nothing returns them", ranges ("-4 to -8") spread out.
sentence=$(tr '\n' ' ' <<<"$section" | grep -oE 'The codes [^.]*nothing returns them' || true)
[ -n "$sentence" ] || { echo "FAIL no sentence 'The codes ... nothing returns them' in README.md"; exit 1; }
never=$(grep -oE -- '-[0-9]+( to -[0-9]+)?' <<<"$sentence" | while read -r a _ b; do
  if [ -n "${b:-}" ]; then seq "${a#-}" "${b#-}" | sed 's/^/-/'; else echo "$a"; fi
done)

# The libraries' own sources, without the public headers and without comment lines.
sources=$(ls "$ROOT"/serial/*.cpp "$ROOT"/serial/*.h "$ROOT"/xymodem/*.cpp "$ROOT"/xymodem/*.h \
  "$ROOT"/ascii/*.cpp "$ROOT"/ascii/*.h | grep -vE '/(ovik32|bresk32|tambel32|toolkit_call)\.h$')
# shellcheck disable=SC2086
returning=$(grep -hE '\breturn\b|FinishTransfer\(|StepFailed\(|ResultCode *=' $sources |
  sed -E 's@//.*@@' | grep -vE '^\s*(/\*|\*)' || true)
returned() { grep -qw -- "$1" <<<"$returning"; }

while read -r name number; do
  in_table=$(awk -v n="$number" '$1 == n { print $2 }' <<<"$table")
  in_never=$(grep -cx -- "$number" <<<"$never" || true)
  if [ -n "$in_table" ] && [ "$in_never" != 0 ]; then
    fail "$number ($name) is both in the table and among the codes nothing returns"
  elif [ -n "$in_table" ]; then
    [ "$in_table" = "$name" ] || fail "the table names $number $in_table; the header calls it $name"
    returned "$name" || fail "the table lists $number ($name) as returned, but no source returns it"
  elif [ "$in_never" != 0 ]; then
    ! returned "$name" || fail "README says nothing returns $number ($name), but a source returns it"
  else
    fail "$number ($name) is neither in the table nor among the codes nothing returns"
  fi
done <<<"$defined"
# A row or a listed number that no header defines.
for number in $(awk '{ print $1 }' <<<"$table") $never; do
  grep -q -- " $number\$" <<<"$defined" || fail "README lists $number, which no header defines"
done

[ "$failures" -eq 0 ] || { echo "$failures problem(s) in README.md's result codes"; exit 1; }
echo "README.md's result codes: $(wc -l <<<"$table") returned, $(wc -l <<<"$never") never returned, as the sources do"
