#!/usr/bin/env bash
# The manual pages render without warnings, and their option lists match --help.
set -euo pipefail
src=$1
bindir=$2
status=0
check() {
  local prog=$1 page=$2
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page: man reports:"; echo "$warnings"; status=1
  fi
  local from_man from_help
  from_man=$(sed 's/\\-/-/g' "$page" | grep -o -- '--[a-z][a-z-]*' | sort -u)
  from_help=$("$prog" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  if [ "$from_man" != "$from_help" ]; then
    echo "$(basename "$prog"): options differ between --help and $(basename "$page"):"
    diff <(echo "$from_help") <(echo "$from_man") || true
    status=1
  fi
}
check "$bindir/tavimo" "$src/doc/tavimo.1"
check "$bindir/tavimo-admin" "$src/doc/tavimo-admin.8"
check "$bindir/tavimo-deliver" "$src/doc/tavimo-deliver.8"
exit $status
