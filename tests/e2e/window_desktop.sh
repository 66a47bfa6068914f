#!/usr/bin/env bash
# The built program on a bare X server (Xvfb, no window manager, no compositor) as the desktop
# sees it: the window list's title, the window centred on the screen with no shadow band left
# to show black, the message box and the settings dialog centred on it and closed by Return and
# Escape, and Page Down scrolling the list under the mouse.
# Usage: window_desktop.sh TESSALY CATALOGD SAMPLE_DIR CATALOG_PORT TOOL_PORT
# With TESSALY_E2E_SHOTS=DIR the screenshots are kept there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_own_namespaces "$0" "$@"
tessaly=$1 catalogd=$2 sample=$3 catalog_port=$4 tool_port=$5
e2e_work desktop
e2e_on_exit() {
  if [[ -n "${TESSALY_E2E_SHOTS:-}" ]]; then mkdir -p "$TESSALY_E2E_SHOTS" && cp "$work"/*.png "$TESSALY_E2E_SHOTS"/ 2>/dev/null || true; fi
}
fail() {
  echo "FAIL: $*" >&2
  timeout 10 import -window root "$work/failed.png" 2>/dev/null &&
    cp "$work/failed.png" "${TMPDIR:-/tmp}/tessaly-desktop-e2e-failed.png" &&
    echo "the screen as it was: ${TMPDIR:-/tmp}/tessaly-desktop-e2e-failed.png" >&2
  exit 1
}

e2e_home
e2e_start_service "$catalogd" "$sample" "$catalog_port" "$tool_port" ||
  fail "tessaly-catalogd did not start on $catalog_port/$tool_port"
e2e_start_display || fail "Xvfb did not start"

QT_QPA_PLATFORM=xcb "$tessaly" >"$work/tessaly.out" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
window=$(wait_for_window "$app") || fail "no Tessaly window: $(cat "$work/tessaly.out")"
# A coloured desktop, so that whatever the window leaves uncovered shows as such (set while the
# program holds a connection: the server resets the root when its last client leaves).
backdrop="#3A6EA5"
convert -size 64x64 "xc:$backdrop" "$work/backdrop.png"
display -window root "$work/backdrop.png" 2>/dev/null || true
xdotool mousemove --window "$window" 1 1 mousemove --window "$window" 2 2  # a redraw over the new root
for _ in $(seq 120); do
  catalog_shown "$window" "$work/probe.png" && break
  kill -0 "$app" 2>/dev/null || fail "Tessaly ended before the catalog showed"
  sleep 0.5
done
catalog_shown "$window" "$work/probe.png" || fail "the catalog never showed"

# "x y w h" of a window, from xwininfo.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
# The id of the program's other shown window (a dialog or a message box), once there is one.
other_window() {
  local w
  for _ in $(seq 50); do
    for w in $(xdotool search --onlyvisible --class Tessaly 2>/dev/null); do
      [[ "$w" != "$window" ]] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 50); do
    xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.1
  done
  return 1
}

# The window list shows the program's name, not a reference into its strings.
title=$(xprop -id "$window" _NET_WM_NAME WM_NAME)
grep -q '"Tessaly"' <<<"$title" || fail "window title: $title"

# Centred on the 1280x800 screen.
read -r wx wy ww wh < <(geometry "$window")
[[ "$ww $wh" == "830 560" ]] || fail "window size $ww x $wh"
[[ "$wx $wy" == "$(((1280 - 830) / 2)) $(((800 - 560) / 2))" ]] || fail "window at $wx,$wy, not centred"

# Nothing composites here: the shadow band (5,3,5,7) is cut off the window, so the screen
# behind shows there and no black strip runs along the right or bottom edge.
import -window root "$work/screen.png" || fail "no screenshot"
for crop in "3x400+$((wx + ww - 4))+$((wy + 80))" "600x5+$((wx + 100))+$((wy + wh - 6))"; do
  seen=$(convert "$work/screen.png" -crop "$crop" +repage -unique-colors -depth 8 txt:- | awk 'NR > 1 {print $3}' | sort -u)
  [[ "$seen" == "$backdrop" ]] || fail "the shadow band $crop shows $(echo $seen) instead of the desktop"
done

# An empty search: the message box, centred on the window; Escape, then Return close it.
for key in Escape Return; do
  xdotool mousemove --window "$window" 400 300
  xdotool key Return
  box=$(other_window) || fail "no message box for the empty search"
  LC_ALL=C.UTF-8 xprop -id "$box" _NET_WM_NAME | grep -q '"提示"' || fail "message box title: $(xprop -id "$box" _NET_WM_NAME)"
  read -r bx by bw bh < <(geometry "$box")
  [[ "$bx $by" == "$((wx + (ww - bw) / 2)) $((wy + (wh - bh) / 2))" ]] ||
    fail "message box at $bx,$by (${bw}x$bh), not centred on the window"
  [[ $key == Escape ]] && import -window root "$work/message-box.png"
  xdotool key "$key"
  gone "$box" || fail "$key did not close the message box"
done

# 更多: the settings dialog, centred on the window; Escape closes it like its close button.
xdotool mousemove --window "$window" $((5 + 820 - 105 + 10)) $((3 + 15 + 10)) click 1
dialog=$(other_window) || fail "no settings dialog"
read -r dx dy dw dh < <(geometry "$dialog")
[[ "$dw $dh" == "558 440" ]] || fail "settings dialog size $dw x $dh"
[[ "$dx $dy" == "$((wx + (ww - dw) / 2)) $((wy + (wh - dh) / 2))" ]] || fail "settings dialog at $dx,$dy"
import -window root "$work/settings.png"
xdotool key Escape
gone "$dialog" || fail "Escape did not close the settings dialog"

# Page Down over the list moves it: the first row's place shows another row.
list="600x80+$((wx + 5 + 148 + 1 + 60))+$((wy + 3 + 48 + 40))"
convert "$work/screen.png" -crop "$list" +repage "$work/rows-before.png"
xdotool mousemove --window "$window" 500 300
xdotool key Next
sleep 0.5
import -window root "$work/scrolled.png"
convert "$work/scrolled.png" -crop "$list" +repage "$work/rows-after.png"
changed=$(compare -metric AE "$work/rows-before.png" "$work/rows-after.png" null: 2>&1 || true)
[[ "${changed%% *}" -gt 100 ]] || fail "Page Down moved nothing ($changed pixels changed)"

e2e_terminate "$app"
[[ $e2e_status == 0 ]] || fail "exit code $e2e_status"
echo "1 passed, 0 failed"
