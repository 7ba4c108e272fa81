#!/usr/bin/env bash
# Every program the README's table of binaries names (and every program a
# row says it runs) is one that scripts/run.sh builds.
set -u
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
targets=$(grep -oE -- '--target( [a-z0-9-]+)+' "$source_dir/scripts/run.sh") || fail "run.sh names no targets"
table=$(sed -n '/^## Binaries/,/^## /p' "$source_dir/README.md" | grep '^| `')
[ -n "$table" ] || fail "the README has no table of binaries"
names=$( { echo "$table" | sed -E 's/^\| `([a-z0-9-]+).*/\1/'; echo "$table" | grep -oE '`dod[a-z0-9-]*`' | tr -d '`'; } | sort -u)
for name in $names; do
  [[ " $targets " == *" $name "* ]] || fail "the README lists $name, which scripts/run.sh does not build"
done
echo "scripts/run.sh builds every program the README lists: $(echo $names)"
