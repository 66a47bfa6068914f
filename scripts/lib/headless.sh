# The program's window on a private Xvfb display: shared by scripts/run --screenshot and the
# window tests. Source it; each function returns non-zero on failure and prints nothing then.

# Starts Xvfb on a free display number, exports DISPLAY and sets XVFB_PID.
start_xvfb() {
  local n display=""
  for n in $(seq "${1:-90}" "${2:-250}"); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    display=":$n"; break
  done
  [[ -n "$display" ]] || return 1
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=$display
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  kill "$XVFB_PID" 2>/dev/null
  return 1
}

# Prints the id of Tessaly's window once it shows (at most 30 s); fails when process $1 ends.
wait_for_window() {
  local window
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --class Tessaly 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && { echo "$window"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# True once window $1 shows the catalog: the first row's icon, a 40x40 square at 204,114,
# holds more than a flat background. $2 is a scratch file for the picture.
catalog_shown() {
  local colours
  import -window "$1" "$2" 2>/dev/null || return 1
  colours=$(convert "$2" -crop 40x40+204+114 -format %k info: 2>/dev/null) || return 1
  [[ "$colours" -gt 50 ]]
}
