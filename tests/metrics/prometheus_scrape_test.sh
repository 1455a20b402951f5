#!/usr/bin/env bash
# Debian's Prometheus (fetched with apt-get download once into CACHE_DIR,
# unpacked, never installed) against the real executable: see
# prometheus_scrape_test.py.
# usage: prometheus_scrape_test.sh EXECUTABLE CACHE_DIR
set -euo pipefail
exe=$1 cache=$2
here=$(cd "$(dirname "$0")" && pwd)
"$here/../support/unpack_debs.sh" "$cache" usr/bin/promtool prometheus
exec /usr/bin/python3 "$here/prometheus_scrape_test.py" "$exe" "$cache/root/usr/bin"
