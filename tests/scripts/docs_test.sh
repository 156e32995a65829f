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

# The guide renders without warnings, and every tavimo-admin command line in it uses a
# command and options that --help knows.
guide=$src/doc/tavimo-guide.7
warnings=$(MANWIDTH=80 man --warnings -l "$guide" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "$guide: man reports:"; echo "$warnings"; status=1
fi
admin_help=$("$bindir/tavimo-admin" --help)
while read -r line; do
  command=$(sed -E 's/^tavimo-admin( --dir [^ ]+| --no-wait| --wait [0-9]+)* ([a-z]+).*/\2/' <<<"$line")
  if ! grep -Eq "^  $command( |$)" <<<"$admin_help"; then
    echo "the guide runs tavimo-admin $command, which --help does not list: $line"; status=1
  fi
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$line"); do
    if ! grep -q -- "$option" <<<"$admin_help"; then
      echo "the guide gives tavimo-admin $option, which --help does not list: $line"; status=1
    fi
  done
done < <(sed 's/\\-/-/g' "$guide" | grep -E '^ *tavimo-admin ')
check "$bindir/tavimo-deliver" "$src/doc/tavimo-deliver.8"
exit $status
