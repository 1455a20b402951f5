# Sourced inside a private network namespace by the recipe's test and
# benchmark: the two instances deploy/nginx/ombrix-quantile.conf names, and
# nginx running that file verbatim from a private prefix in /tmp (its own
# configuration, temporary files, log and PID file; never /etc/nginx).
#   start_recipe EXECUTABLE NGINX   sets $prefix and $pids (stop_recipe ends them)

start_recipe() {
  local exe=$1 nginx=$2 port i
  local recipe
  recipe=$(readlink -f "$(dirname "${BASH_SOURCE[0]}")/../../deploy/nginx/ombrix-quantile.conf")
  prefix=$(mktemp -d /tmp/ombrix-nginx-XXXXXX)
  pids=()
  ip link set lo up
  for port in 50101 50102; do
    "$exe" -port "$port" 2>"$prefix/instance-$port.err" &
    pids+=($!)
    disown $!
  done
  for port in 50101 50102; do
    for i in $(seq 100); do
      grep -q 'server listening' "$prefix/instance-$port.err" && break
      sleep 0.05
    done
  done
  mkdir "$prefix/temp"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $prefix/temp/body;
    proxy_temp_path $prefix/temp/proxy;
    fastcgi_temp_path $prefix/temp/fastcgi;
    uwsgi_temp_path $prefix/temp/uwsgi;
    scgi_temp_path $prefix/temp/scgi;
    include $recipe;
}
CONF
  "$nginx" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  disown "$nginx_pid"
  for i in $(seq 100); do
    { exec 3<>/dev/tcp/127.0.0.1/50051; } 2>/dev/null && { exec 3>&-; return 0; }
    sleep 0.05
  done
  echo "nginx did not start: $(head -n 3 "$prefix/error.log")" >&2
  return 1
}

stop_recipe() {
  local pid i state
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for i in $(seq 100); do
      state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) || break
      [ "$state" = Z ] && break
      sleep 0.05
    done
  done
  rm -rf "$prefix"
}
