#!/usr/bin/env bash
# The built program as a user meets it: under Xvfb against tessaly-catalogd on the addresses
# compiled into it, tick the first recommended application, press 一键安装, and watch the
# service's report log receive the choice, the start and the completion; a screenshot of the
# window must show more than a blank frame. Serialised with anything else on those ports.
# Usage: window_install.sh TESSALY CATALOGD SAMPLE_DIR CATALOG_PORT TOOL_PORT
set -euo pipefail

source "$(dirname "$0")/lib.sh"
e2e_own_namespaces "$0" "$@"
tessaly=$1 catalogd=$2 sample=$3 catalog_port=$4 tool_port=$5
e2e_work window
fail() {
  echo "FAIL: $*" >&2
  # import waits for a click when the window is already gone
  if [[ -n "${window:-}" ]] && timeout 10 import -window "$window" "$work/failed.png" 2>/dev/null; then
    cp "$work/failed.png" "${TMPDIR:-/tmp}/tessaly-window-e2e-failed.png" &&
      echo "the window as it was: ${TMPDIR:-/tmp}/tessaly-window-e2e-failed.png" >&2
  fi
  if [[ -f "$work/reports.jsonl" ]]; then echo "reports:" >&2; cat "$work/reports.jsonl" >&2; fi
  exit 1
}

# The sample installers record where they ran; keep that out of the real home.
e2e_home
export TESSALY_SAMPLE_SECONDS=1
e2e_start_service "$catalogd" "$sample" "$catalog_port" "$tool_port" ||
  fail "tessaly-catalogd did not start on $catalog_port/$tool_port"
e2e_start_display || fail "Xvfb did not start"

# A first run: nothing downloaded yet, so the image thread is still fetching over TLS when the
# program is told to end.
rm -rf "$(dirname "$(realpath "$tessaly")")/Download"
QT_QPA_PLATFORM=xcb "$tessaly" >"$work/tessaly.out" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
window=$(wait_for_window "$app") || fail "no Tessaly window: $(cat "$work/tessaly.out")"

# The window shows before the catalog arrives.
for _ in $(seq 120); do
  catalog_shown "$window" "$work/probe.png" && break
  kill -0 "$app" 2>/dev/null || fail "Tessaly ended before the catalog showed: $(cat "$work/tessaly.out")"
  sleep 0.5
done
catalog_shown "$window" "$work/probe.png" || fail "the catalog never showed"

# Window coordinates from the layouts: the frame's inner window at 5,3, the page area at
# 148,48 in it; the first row's box (16x16) at 1+20,40+35 in the page, 一键安装 at 540,10
# (400x28 / 4 states).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
box_x=$((5 + 148 + 1 + 20)) box_y=$((3 + 48 + 40 + 35))
ticked() {
  import -window "$window" "$work/probe.png" 2>/dev/null || return 1
  # A ticked box is filled with the accent blue; an empty one is white and grey.
  local blue
  blue=$(convert "$work/probe.png" -crop 16x16+$box_x+$box_y -format "%[fx:mean.b-mean.r]" info: 2>/dev/null) || return 1
  awk -v b="$blue" 'BEGIN { exit !(b > 0.2) }'
}
for _ in $(seq 5); do
  ticked && break
  click $((box_x + 8)) $((box_y + 8))
  sleep 0.5
done
ticked || fail "the first row's box does not tick"
click $((5 + 148 + 540 + 50)) $((3 + 48 + 10 + 14))

seen() { grep -c "\"path\":\"$1\"" "$work/reports.jsonl" 2>/dev/null || true; }
for _ in $(seq 600); do
  [[ $(seen /Home/Software/ifSuccess) -ge 1 ]] && break
  kill -0 "$app" 2>/dev/null || fail "Tessaly ended during the installation"
  sleep 0.1
done
for path in /soft/kovani/checked /Home/Software/setupScript /Home/Software/updSetuptime \
            /soft/kovani/success /Home/Software/ifSuccess; do
  [[ $(seen "$path") -eq 1 ]] || fail "expected one report on $path"
done
[[ -n "$(find "$HOME" /opt/tessaly-sample -name install.log 2>/dev/null | head -n1)" ]] ||
  fail "the installer left no record"

import -window "$window" "$work/shot.png" || fail "no screenshot"
colours=$(convert "$work/shot.png" -format %k info:)
[[ "$colours" -gt 50 ]] || fail "the window looks blank ($colours colours)"
[[ -n "${TESSALY_E2E_SHOT:-}" ]] && cp "$work/shot.png" "$TESSALY_E2E_SHOT"

e2e_terminate "$app"
[[ $e2e_status != running ]] || fail "Tessaly did not end on SIGTERM"
[[ $e2e_status == 0 ]] || fail "exit code $e2e_status: $(tail -n 40 "$work/tessaly.out")"
echo "1 passed, 0 failed"
