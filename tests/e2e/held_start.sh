#!/usr/bin/env bash
# The built program told to end while its catalog list trickles in: it ends at once with exit
# code 0, not when the list's time limit runs out. Serialised with anything else on its ports.
# Usage: held_start.sh TESSALY PKI_DIR CATALOG_PORT TOOL_PORT
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_own_namespaces "$0" "$@"
tessaly=$1 pki=$2 catalog_port=$3 tool_port=$4
e2e_work held
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

python3 "$(dirname "$0")/held_peer.py" "$pki" "$catalog_port" "$tool_port" >"$work/peer.out" 2>&1 &
peer=$!
pids+=("$peer")
e2e_home
export QT_QPA_PLATFORM=offscreen
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$tool_port") 2>/dev/null && break; sleep 0.1; done

"$tessaly" >"$work/tessaly.out" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
for _ in $(seq 300); do
  grep -q "list held" "$work/peer.out" && break
  kill -0 "$app" 2>/dev/null || fail "Tessaly ended before it asked for the list: $(cat "$work/tessaly.out")"
  kill -0 "$peer" 2>/dev/null || fail "the peer ended: $(cat "$work/peer.out")"
  sleep 0.1
done
grep -q "list held" "$work/peer.out" || fail "the list was never asked for"

kill -TERM "$app"
# The list would run to its 60 s limit; a generous bound well below it.
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Tessaly still runs 20 s after SIGTERM"
code=0
wait "$app" || code=$?
[[ $code -eq 0 ]] || fail "exit code $code"
echo "ended on SIGTERM while its list was held"
