#!/usr/bin/env bash
# Two copies started at the same moment under Xvfb: exactly one goes on (asks for the version
# and the list, shows the main window), the other shows "程序已经在运行!" and, told to end, ends
# with exit code 0 and no report of its own. Serialised with anything else on its ports.
# Usage: start_twice.sh TESSALY PKI_DIR CATALOG_PORT TOOL_PORT
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_own_namespaces "$0" "$@"
tessaly=$1 pki=$2 catalog_port=$3 tool_port=$4
e2e_work twice
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
e2e_home
e2e_start_display || fail "Xvfb did not start"
python3 "$(dirname "$0")/held_peer.py" "$pki" "$catalog_port" "$tool_port" list >"$work/peer.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$tool_port") 2>/dev/null && break; sleep 0.1; done

QT_QPA_PLATFORM=xcb "$tessaly" >"$work/a.out" 2>&1 &
a=$!
QT_QPA_PLATFORM=xcb "$tessaly" >"$work/b.out" 2>&1 &
b=$!
pids=("$a" "$b" "${pids[@]}")
shown() { [[ -n "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1)" ]]; }
for _ in $(seq 300); do
  shown "$a" && shown "$b" && grep -q "list held" "$work/peer.out" && break
  kill -0 "$a" 2>/dev/null || fail "the first copy ended: $(cat "$work/a.out")"
  kill -0 "$b" 2>/dev/null || fail "the second copy ended: $(cat "$work/b.out")"
  sleep 0.1
done
shown "$a" && shown "$b" || fail "both copies did not show a window"
grep -q "list held" "$work/peer.out" || fail "no copy asked for the list"
[[ $(grep -c "tool /Home/tool/version" "$work/peer.out") -eq 1 ]] || fail "not exactly one copy went on: $(cat "$work/peer.out")"

# The one that went on holds the lock: the other one is the second copy.
if flock -n "$XDG_RUNTIME_DIR/tessaly.lock" true; then fail "no copy holds the lock"; fi
first=$a second=$b
if ! timeout 5 bash -c "until grep -q 'tessaly.lock' <(ls -l /proc/$a/fd 2>/dev/null); do sleep 0.1; done"; then
  first=$b second=$a
fi
e2e_terminate "$second"
[[ $e2e_status == 0 ]] || fail "the second copy ended with $e2e_status"
kill -0 "$first" 2>/dev/null || fail "the copy that went on ended with the other"
[[ $(grep -c "tool /Home/tool/statistics" "$work/peer.out") -eq 0 ]] || fail "the second copy sent an exit report"

e2e_terminate "$first" 20
[[ $e2e_status == 0 ]] || fail "the copy that went on ended with $e2e_status"
[[ $(grep -c "tool /Home/tool/statistics" "$work/peer.out") -eq 1 ]] || fail "expected one exit report"
echo "of two copies started at once, exactly one went on"
