# What the end-to-end scripts share. Source it after `set -euo pipefail`, with the script's own
# arguments: e2e_begin "$0" "$@" first of all.

# Runs the script again in a PID namespace of its own where the machine allows one: the
# program's one-copy check then sees no copy that runs elsewhere on the machine. Otherwise the
# script runs as it is.
e2e_own_pids() {
  if [[ -z "${TESSALY_E2E_OWN_PIDS:-}" ]] && command -v unshare >/dev/null &&
    unshare -p --kill-child --mount-proc true 2>/dev/null; then
    TESSALY_E2E_OWN_PIDS=1 exec unshare -p --kill-child --mount-proc "$@"
  fi
}

# Makes the scratch folder $work (named after $1) and ends every process in pids at exit,
# after e2e_on_exit if the script defines it.
e2e_work() {
  work=$(mktemp -d "/tmp/tessaly-$1-e2e.XXXXXX")
  pids=()
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if declare -F e2e_on_exit >/dev/null; then e2e_on_exit; fi
  rm -rf "$work"
}

# A home of its own below $work, kept out of the real one.
e2e_home() {
  export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/xdg
  mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

# tessaly-catalogd $1 on the sample $2, ports $3 (HTTPS) and $4 (HTTP), reports in
# $work/reports.jsonl; false when it does not come up.
e2e_start_service() {
  "$1" --data "$2" --report-log "$work/reports.jsonl" --https-port "$3" --http-port "$4" \
    --port-file "$work/ports" --quiet &
  pids+=($!)
  for _ in $(seq 100); do [[ -e "$work/ports" ]] && return 0; sleep 0.1; done
  return 1
}

# A private Xvfb display (scripts/lib/headless.sh); false when it does not start.
e2e_start_display() {
  source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/headless.sh"
  start_xvfb 150 250 || return 1
  pids+=("$XVFB_PID")
}
