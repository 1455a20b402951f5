#!/usr/bin/env bash
# Unpacks Debian packages into DIR/root, never installing them: fetched with
# apt-get download, opened with dpkg -x. Does nothing when DIR/root/MARKER
# exists already; exits with 77 (a skipped test) when they cannot be had.
# usage: unpack_debs.sh DIR MARKER PACKAGE...
set -euo pipefail
dir=$1 marker=$2
shift 2
[ -e "$dir/root/$marker" ] && exit 0
command -v apt-get >/dev/null && command -v dpkg >/dev/null || {
  echo "SKIP: no apt-get and dpkg"
  exit 77
}
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root"
# apt's own user cannot write into a folder of root's.
chmod 0777 "$dir/debs"
(cd "$dir/debs" && apt-get download "$@" >/dev/null 2>&1) || {
  echo "SKIP: cannot fetch $*"
  exit 77
}
for pkg in "$dir"/debs/*.deb; do dpkg -x "$pkg" "$dir/root"; done
[ -e "$dir/root/$marker" ] || { echo "no $marker in $*" >&2; exit 1; }
