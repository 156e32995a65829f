#!/usr/bin/env bash
# The Debian package installs, runs from the installed path and removes cleanly.
set -euo pipefail
src=$1
work=$2
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "skipped: needs root and apt"
  exit 0
fi
if dpkg-query -W -f='${Status}' tavimo 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a tavimo package is already installed here"
  exit 0
fi
deb=$(TAVIMO_PACKAGE_DIR="$work" "$src/scripts/package" | tail -n 1)
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$(realpath "$deb")" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tavimo >/dev/null 2>&1 || true' EXIT
/usr/bin/tavimo --version | grep -q 2.4
/usr/sbin/tavimo-admin --version | grep -q 2.4
test -f /usr/share/man/man1/tavimo.1 -o -f /usr/share/man/man1/tavimo.1.gz
dpkg-deb -f "$deb" Depends | grep -q libncursesw
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tavimo >/dev/null
trap - EXIT
test ! -e /usr/bin/tavimo
echo "package installs, runs and removes"
