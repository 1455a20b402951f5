# Sourced by the load benchmarks.
# h2load_summary FILE: "calls/s succeeded failed" from h2load's report.
h2load_summary() {
  local rate ok failed
  rate=$(sed -n 's/.*finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' "$1")
  ok=$(sed -n 's/^requests: .* \([0-9]*\) succeeded.*/\1/p' "$1")
  failed=$(sed -n 's/^requests: .* succeeded, \([0-9]*\) failed.*/\1/p' "$1")
  echo "$rate $ok $failed"
}
