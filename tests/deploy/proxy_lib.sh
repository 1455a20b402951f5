# Sourced by the balancer recipes' tests and by the hop benchmark, inside
# private network and mount namespaces: the two instances the recipes of
# deploy/ name (ports 50101 and 50102), and Debian's nginx and HAProxy
# running those recipes verbatim, each unpacked from its package (never
# installed) and started the way its package starts it, with nothing
# written outside this namespace's private views and $prefix.
#   fetch_proxy nginx|haproxy DIR   unpacks the package into DIR/root
#   start_instances EXECUTABLE      sets $prefix and $instance_pids
#   start_nginx DIR | start_haproxy DIR [EXTRA_CONFIG]
#                                   sets $proxy_pid and $proxy_log
#   stop_proxy, stop_all            end them by PID; stop_all removes $prefix
#   write_request FILE              a GetQuantile request body, as h2load sends it
#   tcp_opens                       connections this namespace has opened so far
deploy_dir=$(readlink -f "$(dirname "${BASH_SOURCE[0]}")/../../deploy")
proxy_pid="" proxy_log=/dev/null prefix="" haproxy_staged=""
instance_pids=()

fetch_proxy() {
  local support
  support=$(dirname "${BASH_SOURCE[0]}")/../support
  case $1 in
    nginx) "$support/unpack_debs.sh" "$2" usr/sbin/nginx nginx ;;
    # With the shared libraries it needs that the machine may lack.
    haproxy)
      "$support/unpack_debs.sh" "$2" usr/sbin/haproxy haproxy liblua5.3-0 \
        libopentracing-c-wrapper0 libopentracing1 ;;
  esac
}

# write_request FILE: the gRPC message of a GetQuantile call for
# Beta(5148, 53) at 0.025 (5-byte prefix, then the three doubles).
write_request() {
  printf '\x00\x00\x00\x00\x1b\x09\x00\x00\x00\x00\x00\x1c\xb4\x40\x11\x00\x00\x00\x00\x00\x80\x4a\x40\x19\x9a\x99\x99\x99\x99\x99\x99\x3f' >"$1"
}

# tcp_opens: the TCP connections opened from this network namespace so far
# (ActiveOpens of /proc/net/snmp).
tcp_opens() {
  awk '/^Tcp:/ { if (seen) print $6; seen = 1 }' /proc/net/snmp
}

# await_port PORT: up to 5 s until something accepts on 127.0.0.1:PORT.
await_port() {
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

start_instances() {
  local exe=$1 port
  prefix=$(mktemp -d /tmp/ombrix-proxy-XXXXXX)
  ip link set lo up
  for port in 50101 50102; do
    "$exe" -port "$port" 2>"$prefix/instance-$port.err" &
    instance_pids+=($!)
    disown $!
  done
  for port in 50101 50102; do
    await_port "$port" || { echo "instance $port did not start" >&2; return 1; }
  done
}

# nginx from a private prefix, in an http block like Debian's stock
# nginx.conf: an access log for every request (the recipe turns it off for
# its calls), the recipe included verbatim.
start_nginx() {
  local nginx=$1/root/usr/sbin/nginx
  mkdir -p "$prefix/nginx/temp"
  cat >"$prefix/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $prefix/nginx/nginx.pid;
error_log $prefix/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log $prefix/nginx/access.log;
    client_body_temp_path $prefix/nginx/temp/body;
    proxy_temp_path $prefix/nginx/temp/proxy;
    fastcgi_temp_path $prefix/nginx/temp/fastcgi;
    uwsgi_temp_path $prefix/nginx/temp/uwsgi;
    scgi_temp_path $prefix/nginx/temp/scgi;
    include $deploy_dir/nginx/ombrix-quantile.conf;
}
CONF
  "$nginx" -p "$prefix/nginx" -c "$prefix/nginx/nginx.conf" -e "$prefix/nginx/error.log" &
  proxy_pid=$!
  disown "$proxy_pid"
  proxy_log=$prefix/nginx/error.log
  await_port 50051 || { echo "nginx did not start: $(head -n 3 "$proxy_log")" >&2; return 1; }
}

# The views HAProxy needs, made once (by the first call of the script that
# sources this file, inside its private mount namespace, whatever the host
# has: a host with Debian's haproxy installed has its own /etc/haproxy and
# /run/haproxy, which are never used): a private /etc holding Debian's stock
# /etc/haproxy with the recipe appended to its haproxy.cfg, as the recipe
# says, and the user haproxy; /run; the chroot
# /var/lib/haproxy with a stand-in syslog socket at dev/log (the package's
# unit binds /dev/log there) that writes what it receives to
# $prefix/haproxy/syslog.
stage_haproxy() {
  local root=$1/root i
  [ -z "$haproxy_staged" ] || return 0
  haproxy_staged=yes
  mount -t tmpfs tmpfs /run
  mkdir /run/etc /run/varlib
  cp -a /etc/. /run/etc/
  mount --bind /run/etc /etc
  mount --bind /run/varlib /var/lib
  rm -rf /etc/haproxy
  cp -a "$root/etc/haproxy" /etc/haproxy
  cat "$deploy_dir/haproxy/ombrix-quantile.cfg" >>/etc/haproxy/haproxy.cfg
  grep -q '^haproxy:' /etc/group || echo 'haproxy:x:990:' >>/etc/group
  grep -q '^haproxy:' /etc/passwd || echo 'haproxy:x:990:990::/var/lib/haproxy:/usr/sbin/nologin' >>/etc/passwd
  mkdir -p /run/haproxy /var/lib/haproxy/dev "$prefix/haproxy"
  /usr/bin/python3 -c 'import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/var/lib/haproxy/dev/log")
os.chmod("/var/lib/haproxy/dev/log", 0o666)
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")' "$prefix/haproxy/syslog" &
  instance_pids+=($!)
  disown $!
  for i in $(seq 100); do [ -S /var/lib/haproxy/dev/log ] && break; sleep 0.02; done
}

# haproxy as Debian's unit runs it (master-worker, foreground), with the
# stock configuration and the recipe, plus EXTRA_CONFIG if given.
start_haproxy() {
  local dir=$1 extra=${2:-}
  stage_haproxy "$dir"
  proxy_log=$prefix/haproxy/output
  LD_LIBRARY_PATH=$dir/root/usr/lib/x86_64-linux-gnu "$dir/root/usr/sbin/haproxy" -Ws \
    -f /etc/haproxy/haproxy.cfg ${extra:+-f "$extra"} \
    -p /run/haproxy.pid -S /run/haproxy-master.sock >"$proxy_log" 2>&1 &
  proxy_pid=$!
  disown "$proxy_pid"
  await_port 50051 || { echo "haproxy did not start: $(head -n 5 "$proxy_log")" >&2; return 1; }
}

# haproxy -c on the stock configuration with the recipe, as an
# administrator checks it.
check_haproxy_config() {
  stage_haproxy "$1"
  LD_LIBRARY_PATH=$1/root/usr/lib/x86_64-linux-gnu "$1/root/usr/sbin/haproxy" -c \
    -f /etc/haproxy/haproxy.cfg
}

# stop_pid PID: SIGTERM, then up to 5 s until it is gone.
stop_pid() {
  local i state
  kill "$1" 2>/dev/null || return 0
  for i in $(seq 100); do
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$state" = Z ] && return 0
    sleep 0.05
  done
}

stop_proxy() {
  [ -n "$proxy_pid" ] && stop_pid "$proxy_pid"
  proxy_pid=""
}

stop_all() {
  local pid
  stop_proxy
  for pid in "${instance_pids[@]}"; do stop_pid "$pid"; done
  [ -z "$prefix" ] || rm -rf "$prefix"
}
