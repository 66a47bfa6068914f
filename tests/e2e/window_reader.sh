#!/usr/bin/env bash
# The built program as a screen reader meets it: under Xvfb with a D-Bus session and the AT-SPI
# registry, against tessaly-catalogd on the addresses compiled into it, a reader's client walks
# the accessible tree, tabs through the windows and installs 星河音乐 (reader_walk.py).
# Serialised with anything else on those ports.
# Usage: window_reader.sh TESSALY CATALOGD SAMPLE_DIR CATALOG_PORT TOOL_PORT PYTHON
set -euo pipefail

source "$(dirname "$0")/lib.sh"
e2e_own_namespaces "$0" "$@"
# A session bus of its own, gone with the script.
if [[ -z "${TESSALY_E2E_OWN_BUS:-}" ]]; then
  TESSALY_E2E_OWN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
tessaly=$1 catalogd=$2 sample=$3 catalog_port=$4 tool_port=$5 python=$6
e2e_work reader
fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/tessaly.out" ]] && tail -n 20 "$work/tessaly.out" >&2
  exit 1
}

e2e_home
export XDG_STATE_HOME=$HOME/.local/state XDG_CONFIG_HOME=$HOME/.config
export TESSALY_SAMPLE_SECONDS=1
e2e_start_service "$catalogd" "$sample" "$catalog_port" "$tool_port" ||
  fail "tessaly-catalogd did not start on $catalog_port/$tool_port"
e2e_start_display || fail "Xvfb did not start"

# The accessibility bus and its registry, switched on as a screen reader switches it on.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:ScreenReaderEnabled variant:boolean:true >/dev/null ||
  fail "no accessibility bus: $(cat "$work/bus.out")"

rm -rf "$(dirname "$(realpath "$tessaly")")/Download"
QT_QPA_PLATFORM=xcb "$tessaly" >"$work/tessaly.out" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
window=$(wait_for_window "$app") || fail "no Tessaly window: $(cat "$work/tessaly.out")"

timeout 600 "$python" "$(dirname "$0")/reader_walk.py" "$window" || fail "the reader's walk failed"
kill -0 "$app" 2>/dev/null || fail "Tessaly ended during the walk"
e2e_terminate "$app"
[[ $e2e_status == 0 ]] || fail "exit code $e2e_status"
echo "1 passed, 0 failed"
