#!/usr/bin/env bash
# Unpacks Debian packages into DIR/root, never installing them: fetched with
# apt-get download, opened with dpkg -x. Does nothing when DIR/root/MARKER
# exists already; exits with 77 (a skipped test) when they cannot be had,
# except under continuous integration (CI=true), where a package that cannot
# be fetched is a broken install step and fails the test.
# usage: unpack_debs.sh DIR MARKER PACKAGE...
set -euo pipefail
dir=$1 marker=$2
shift 2
[ -e "$dir/root/$marker" ] && exit 0
unavailable() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 (CI=true: a test that needs a download does not skip)" >&2
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
command -v apt-get >/dev/null && command -v dpkg >/dev/null || unavailable "no apt-get and dpkg"
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root"
# apt's own user cannot write into a folder of root's.
chmod 0777 "$dir/debs"
(cd "$dir/debs" && apt-get download "$@" >/dev/null 2>&1) || unavailable "cannot fetch $*"
for pkg in "$dir"/debs/*.deb; do dpkg -x "$pkg" "$dir/root"; done
[ -e "$dir/root/$marker" ] || { echo "no $marker in $*" >&2; exit 1; }
