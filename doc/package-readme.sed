# The README that the Debian package ships, made from README.md: the parts
# that need the source tree (building, make, the tests) left out, and the
# tree's paths replaced by the package's.
/^<!-- source tree -->$/,/^<!-- end of source tree -->$/d
s,\(^\|[^-/A-Za-z0-9_.]\)quantile/quantile\.proto,\1/usr/share/doc/ombrix-quantile/quantile.proto,g
s,\(^\|[^-/A-Za-z0-9_.]\)deploy/,\1/usr/share/doc/ombrix-quantile/examples/,g
