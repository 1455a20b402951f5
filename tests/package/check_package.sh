#!/usr/bin/env bash
# The built Debian package, installed for real with dpkg into a temporary
# root that has its own package database (the host's stays untouched):
# what it holds, the executable in exec mode and as a server answering a
# gRPC call (inside a private network namespace), the manual page, the bash
# completion, and one maintainer script, the postinst, which never installs,
# enables or starts the service (what it restarts after an upgrade is
# tested under real systemd, tests/service/real_init/systemd.sh). The
# temporary root holds no shell: the postinst runs outside it, with
# DPKG_ROOT set, as dpkg runs it for such a root.
# usage: check_package.sh PACKAGE.deb RPC_PROBE
set -euo pipefail
deb=$(readlink -f "$1") probe=$(readlink -f "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$(mktemp -d /tmp/ombrix-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-script-chrootless -i "$deb" >/dev/null ||
  fail "dpkg -i"
dpkg --root="$root" -s ombrix-quantile | grep -q '^Status: install ok installed' ||
  fail "not installed in the temporary root"

for f in usr/bin/ombrix-quantile usr/share/man/man1/ombrix-quantile.1.gz \
  usr/share/doc/ombrix-quantile/README.md.gz usr/share/doc/ombrix-quantile/quantile.proto \
  usr/share/doc/ombrix-quantile/copyright usr/share/bash-completion/completions/ombrix-quantile; do
  [ -e "$root/$f" ] || fail "no /$f in the package"
done
# The README it ships speaks of the package, not of the source tree: no make
# targets, no /usr/local, the package's paths, each of which exists.
doc=$root/usr/share/doc/ombrix-quantile
readme=$(zcat -f "$doc"/README.md*)
grep -n -E '(^|[^-/[:alnum:]_.])(make [a-z]|/usr/local|quantile/quantile\.proto|deploy/|build/)|source tree' \
  <<<"$readme" &&
  fail "the packaged README speaks of the source tree"
for path in $(grep -o '/usr/share/doc/ombrix-quantile/[^` )]*' <<<"$readme" | sort -u); do
  [ -e "$root${path%[.,:;]}" ] || fail "the packaged README names $path, which the package lacks"
done
for f in client/quantile_client.py container/Containerfile kubernetes/ombrix-quantile.yaml \
  haproxy/ombrix-quantile.cfg nginx/ombrix-quantile.conf logrotate/ombrix-quantile \
  systemd/hardening.conf; do
  [ -e "$doc/examples/$f" ] || fail "no examples/$f in the package"
done
scripts=$(cd "$root/var/lib/dpkg/info" && ls | grep '^ombrix-quantile\.\(pre\|post\)\(inst\|rm\)$' |
  paste -sd ' ')
[ "$scripts" = ombrix-quantile.postinst ] || fail "maintainer scripts: $scripts"
grep -v '^[[:space:]]*#' "$root/var/lib/dpkg/info/ombrix-quantile.postinst" |
  grep -n -w -E 'enable|start|update-rc\.d|rc-update|-service' &&
  fail "the postinst installs, enables or starts the service"
cmp -s "$root/usr/share/doc/ombrix-quantile/quantile.proto" \
  "$(dirname "$0")/../../quantile/quantile.proto" || fail "quantile.proto differs from the tree's"

exe=$root/usr/bin/ombrix-quantile
file -b "$exe" | grep -q 'static-pie linked' || fail "not a static executable: $(file -b "$exe")"
[ "$("$exe" -exec -alpha 2 -beta 3 -p 0.5)" = 0.38572756813238956 ] || fail "exec mode"
[ "$("$exe" -exec -method binomial-cdf 10 0.5 3)" = 0.171875 ] || fail "exec mode, binomial"

page=$(man -l -Tutf8 "$root/usr/share/man/man1/ombrix-quantile.1.gz" 2>&1) || fail "man -l"
grep -q 'ombrix-quantile -exec' <<<"$page" || fail "the manual page does not render"

words=$(bash -c 'source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(ombrix-quantile -method stu); COMP_CWORD=2; COMP_LINE="ombrix-quantile -method stu"
  COMP_POINT=${#COMP_LINE}
  _ombrix_quantile ombrix-quantile stu -method; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/ombrix-quantile")
[ "$words" = studentT ] || fail "bash completion of -method stu gave: $words"

answer=$(unshare -n bash -c '
  ip link set lo up
  "$1" -port 50051 2>/dev/null & server=$!
  for i in $(seq 100); do answer=$("$2" 127.0.0.1:50051 2>/dev/null) && break; sleep 0.05; done
  kill "$server"; wait "$server"
  echo "$answer"' _ "$exe" "$probe")
[ "$answer" = 0.38572756813238956 ] || fail "the server answered: $answer"

# Installed again over itself, as an upgrade is: the postinst runs with the
# previous version and, outside the running system, touches nothing.
dpkg --root="$root" --log=/dev/null --force-script-chrootless -i "$deb" >/dev/null ||
  fail "dpkg -i over the installed package"
dpkg --root="$root" --log=/dev/null --force-script-chrootless -r ombrix-quantile >/dev/null ||
  fail "dpkg -r"
[ ! -e "$exe" ] || fail "the executable stayed after removal"
echo "ok   $(basename "$deb"): installs, runs in exec mode and as a server, man page and completion"
