#!/usr/bin/env bash
# The built program told to end at moments of its start: at its first instant, while its catalog
# list trickles in, while its first icons trickle in, and idle. Each time it ends at once with
# exit code 0, its exit report reaches the peer once it had a window, and its download folder
# holds no unfinished file: neither one of its own nor those an earlier run left there.
# Serialised with anything else on its ports.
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
e2e_home
export QT_QPA_PLATFORM=offscreen
download="$(dirname "$(realpath "$tessaly")")/Download"

# The bit of signal $2 among the caught signals of process $1.
catches() {
  local key value mask=0
  [[ -r /proc/$1/status ]] || return 1
  while read -r key value; do
    if [[ $key == SigCgt: ]]; then mask=$value; fi
  done <"/proc/$1/status"
  (((0x$mask >> ($2 - 1)) & 1))
}

# case NAME MODE SIGNAL: peer in MODE, the program told to end with SIGNAL once the moment came.
case_() {
  local name=$1 mode=$2 signal=$3 peer app code=0
  rm -rf "$download"
  if [[ $mode != first ]]; then
    # What a run cut short may have left: an image's and a package's unfinished file, and an
    # application folder with nothing in it.
    mkdir -p "$download/1399" "$download/1398" "$download/1397"
    echo x >"$download/1399/icon.png.part-0123456789abcdef"
    echo x >"$download/1398/setup.sh.2.part"
  fi
  python3 "$(dirname "$0")/held_peer.py" "$pki" "$catalog_port" "$tool_port" \
    "$([[ $mode == first ]] && echo list || echo "$mode")" >"$work/peer.out" 2>&1 &
  peer=$!
  pids+=("$peer")
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$tool_port") 2>/dev/null && break; sleep 0.1; done
  : >"$work/peer.out"

  "$tessaly" >"$work/tessaly.out" 2>&1 &
  app=$!
  pids=("$app" "${pids[@]}")
  case $mode in
    first)
      # As soon as the program itself runs and catches the signal, long before any window.
      for _ in $(seq 100000); do
        [[ "$(readlink "/proc/$app/exe" 2>/dev/null)" == "$(realpath "$tessaly")" ]] && catches "$app" "$(kill -l "$signal")" && break
      done ;;
    list) moment="list held" ;;
    icon) moment="icon held" ;;
    served) moment="icon served" ;;
  esac
  if [[ $mode != first ]]; then
    for _ in $(seq 300); do
      [[ $(grep -c "$moment" "$work/peer.out") -ge $([[ $mode == served ]] && echo 3 || echo 1) ]] && break
      kill -0 "$app" 2>/dev/null || fail "$name: Tessaly ended early: $(cat "$work/tessaly.out")"
      sleep 0.1
    done
    grep -q "$moment" "$work/peer.out" || fail "$name: never came to \"$moment\""
  fi

  kill "-$signal" "$app"
  # A held request would run to its 60 s limit; a generous bound well below it.
  for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "$name: Tessaly still runs 20 s after SIG$signal"
  wait "$app" || code=$?
  [[ $code -eq 0 ]] || fail "$name: exit code $code: $(tail -n 20 "$work/tessaly.out")"
  if [[ $mode != first ]]; then
    grep -q "tool /Home/tool/statistics" "$work/peer.out" || fail "$name: no exit report reached the peer"
  fi
  local left
  left=$(find "$download" -mindepth 1 \( -name '*.part*' -o -type d -empty \) 2>/dev/null || true)
  [[ -z "$left" ]] || fail "$name: left in Download/: $left"
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  echo "ok: $name"
}

case_ "SIGTERM at the first instant" first TERM
case_ "SIGHUP at the first instant" first HUP
case_ "SIGTERM while the list is held" list TERM
case_ "SIGHUP while the list is held" list HUP
case_ "SIGTERM while the first icons are held" icon TERM
case_ "SIGHUP while the first icons are held" icon HUP
case_ "SIGTERM idle" served TERM
rm -rf "$download"
echo "ended at every moment with exit code 0 and a clean download folder"
