#!/usr/bin/env bash
# Aggregate throughput of four parallel 256 MiB downloads from tessaly-catalogd, as a ratio to
# Debian's nginx serving the same files in the same run, over plain HTTP and over HTTPS.
# Usage: throughput.sh CATALOGD PKI_DIR WORK_DIR [ROUNDS]
set -euo pipefail
catalogd=$1 pki=$2 work=$3 rounds=${4:-3}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "nginx not found (apt-get install nginx-light)"; exit 1; }
mkdir -p "$work/data/files"
work=$(cd "$work" && pwd)
pki=$(cd "$pki" && pwd)
size=$((256 * 1024 * 1024))
for i in 1 2 3 4; do
  f=$work/data/files/blob$i.bin
  [[ -f $f && $(stat -c %s "$f") -eq $size ]] || head -c $size /dev/urandom > "$f"
done
chmod -R a+rX "$work/data"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

rm -f "$work/ports.json"
"$catalogd" --data "$work/data" --https-port 0 --http-port 0 --port-file "$work/ports.json" \
  --report-log "$work/reports.jsonl" --quiet --cert "$pki/server.pem" --key "$pki/server-key.pem" > /dev/null &
pids+=($!)
for _ in $(seq 500); do [[ -f $work/ports.json ]] && break; sleep 0.01; done
ours_http=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/ports.json")
ours_https=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$work/ports.json")

nginx_http=$(free_port) nginx_https=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_http;
    listen 127.0.0.1:$nginx_https ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server-key.pem;
    root $work/data;
  }
}
CONF
"$nginx" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
pids+=($!)
for _ in $(seq 500); do curl -s -o /dev/null "http://127.0.0.1:$nginx_http/" && break; sleep 0.01; done
for base in "http://127.0.0.1:$nginx_http" "http://127.0.0.1:$ours_http"; do
  got=$(curl -s -o /dev/null -w '%{size_download}' "$base/files/blob1.bin" || true)
  [[ $got == "$size" ]] || { echo "$base does not serve the test files (got ${got:-nothing})"; exit 1; }
done

# Seconds for four parallel downloads of the four files from base.
four() {
  local base=$1 start end
  start=$(date +%s.%N)
  local got=() i
  for i in 1 2 3 4; do
    curl -sf --cacert "$pki/ca.pem" -o /dev/null -w '%{size_download}\n' "$base/files/blob$i.bin" > "$work/got$i" &
  done
  wait
  end=$(date +%s.%N)
  for i in 1 2 3 4; do
    [[ $(cat "$work/got$i") == "$size" ]] || { echo "incomplete download from $base" >&2; exit 1; }
  done
  echo "$end - $start" | bc -l
}

# Best of the rounds, the two servers taking turns so that both see the same machine.
measure() {
  local ours=$1 theirs=$2 best_ours=999 best_theirs=999 t
  for _ in $(seq "$rounds"); do
    t=$(four "$ours"); best_ours=$(echo "if ($t < $best_ours) $t else $best_ours" | bc -l)
    t=$(four "$theirs"); best_theirs=$(echo "if ($t < $best_theirs) $t else $best_theirs" | bc -l)
  done
  local mib=$((4 * 256))
  printf '%-6s tessaly-catalogd %7.0f MiB/s   nginx %7.0f MiB/s   ratio %.2f (goal >= 0.80)\n' "$3" \
    "$(echo "$mib / $best_ours" | bc -l)" "$(echo "$mib / $best_theirs" | bc -l)" "$(echo "$best_theirs / $best_ours" | bc -l)"
}

echo "four parallel 256 MiB downloads from loopback, best of $rounds rounds"
measure "http://127.0.0.1:$ours_http" "http://127.0.0.1:$nginx_http" "http"
measure "https://127.0.0.1:$ours_https" "https://127.0.0.1:$nginx_https" "https"
