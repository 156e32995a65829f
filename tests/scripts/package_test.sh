#!/usr/bin/env bash
# The Debian package is lintian-clean of errors, installs, runs from the installed paths and
# removes cleanly. Exit status 77 means skipped (ctest reports it so).
set -euo pipefail
src=$1
work=$2
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "skipped: needs root and apt"
  exit 77
fi
if dpkg-query -W -f='${Status}' tavimo 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a tavimo package is already installed here"
  exit 77
fi
deb=$(TAVIMO_PACKAGE_DIR="$work" "$src/scripts/package" | tail -n 1)

if command -v lintian >/dev/null; then
  errors=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E:' || true)
  if [ -n "$errors" ]; then
    echo "lintian reports errors:"; echo "$errors"; exit 1
  fi
else
  echo "lintian is missing (scripts/install-deps --test installs it)"; exit 1
fi
dpkg-deb -f "$deb" Description | sed -n 2p | grep -q 'Tavimo is'  # an extended description
dpkg-deb -f "$deb" Depends | grep -q libncursesw
# Every shared library an executable loads comes from a package the package depends on
# (tavimo-deliver and tavimo-admin may carry GMime inside them).
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g')
unpacked="$work/unpacked"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
for exe in tavimo tavimo-admin tavimo-deliver; do
  for lib in $(readelf -d "$unpacked/usr/bin/$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !seen { print $NF; seen = 1 }')
    owner=$({ dpkg -S "$path" || dpkg -S "$(realpath "$path")"; } 2>/dev/null | sed -n '1s/:.*//p')
    if [ -z "$owner" ] || ! grep -qxF "$owner" <<<"$depended"; then
      echo "$exe loads $lib ($path, from ${owner:-no package}), which Depends lacks: $depends"
      exit 1
    fi
  done
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tavimo ./usr/bin/tavimo-admin ./usr/bin/tavimo-deliver \
         ./usr/share/man/man1/tavimo.1.gz ./usr/share/man/man8/tavimo-admin.8.gz \
         ./usr/share/man/man8/tavimo-deliver.8.gz ./usr/share/man/man7/tavimo-guide.7.gz \
         ./usr/share/doc/tavimo/copyright ./usr/share/doc/tavimo/changelog.gz \
         ./usr/share/doc/tavimo/tavimo-guide.txt.gz ./lib/systemd/system/tavimo-lmtp.socket \
         ./lib/systemd/system/tavimo-lmtp@.service; do
  grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done

# Installed as README.md says, by the file's path from its folder.
grep -qF 'apt-get install ./build/package/tavimo_*.deb' "$src/README.md" ||
  { echo "README.md lacks its install line"; exit 1; }
(cd "$(dirname "$deb")" &&
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "./$(basename "$deb")" >/dev/null)
trap 'DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tavimo >/dev/null 2>&1 || true' EXIT
/usr/bin/tavimo --version | grep -q 2.4
/usr/bin/tavimo-admin --version | grep -q 2.4
/usr/bin/tavimo-deliver --version | grep -q 2.4
# What needs GMime goes on to the agent in libexec: an LMTP connection is answered by it.
test -x /usr/libexec/tavimo/tavimo-deliver-mime
/usr/bin/tavimo-deliver --lmtp --office /nonexistent </dev/null 2>/dev/null | grep -qE '^(220|421) ' ||
  { echo "tavimo-deliver does not reach tavimo-deliver-mime"; exit 1; }
if command -v file >/dev/null && [[ "$(file /usr/bin/tavimo)" == *"not stripped"* ]]; then
  echo "tavimo is not stripped"; exit 1
fi
man -w tavimo-admin >/dev/null
# The guide, as a manual page and as plain text.
MANWIDTH=80 man 7 tavimo-guide 2>/dev/null | grep -q 'SETTING UP A POST OFFICE'
guide=/usr/share/doc/tavimo/tavimo-guide.txt.gz
zcat "$guide" | grep -q 'tavimo-admin --dir /srv/mail init --group mailadm'
if zcat "$guide" | LC_ALL=C grep -q '[^ -~]'; then
  echo "$guide holds more than plain printable text"; exit 1
fi
man -w tavimo-deliver >/dev/null
# The socket unit pair as systemd reads it: one agent per connection on the socket.
unit=/lib/systemd/system/tavimo-lmtp.socket
grep -qx 'Accept=yes' "$unit"
grep -qx 'ListenStream=/var/spool/postfix/private/tavimo-lmtp' "$unit"
grep -qx 'ExecStart=/usr/bin/tavimo-deliver --lmtp' /lib/systemd/system/tavimo-lmtp@.service
if command -v systemd-analyze >/dev/null; then
  # Only the accounts the units name may be missing on this machine.
  analysis=$(systemd-analyze verify "$unit" /lib/systemd/system/tavimo-lmtp@.service 2>&1 |
             grep -v -e "postfix" -e "user tavimo" -e "User=tavimo" || true)
  [ -z "$analysis" ] || { echo "systemd-analyze verify:"; echo "$analysis"; exit 1; }
fi
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tavimo >/dev/null
trap - EXIT
test ! -e /usr/bin/tavimo
test ! -e /usr/bin/tavimo-admin
test ! -e /usr/bin/tavimo-deliver
test ! -e /usr/libexec/tavimo/tavimo-deliver-mime
echo "package installs, runs and removes"
