# What the end-to-end scripts share. Source it after `set -euo pipefail`, with the script's own
# arguments: e2e_begin "$0" "$@" first of all.

# The unshare flags of the namespaces the machine allows for a window test, printed; false when
# it allows none. A network namespace makes the compiled-in ports this run's alone, so that two
# suites on one machine (a default and an ASan build) do not collide; a PID namespace lets the
# program's one-copy check see no copy that runs elsewhere. Root needs none but its own; anyone
# else gets them in a user namespace. Without a network namespace, a PID namespace alone.
e2e_namespace_flags() {
  command -v unshare >/dev/null || return 1
  local user="" flags
  [[ $(id -u) -eq 0 ]] || user="-r"
  for flags in "$user -n -p --kill-child --mount-proc" "-p --kill-child --mount-proc"; do
    # shellcheck disable=SC2086  # the words are the flags
    if unshare $flags bash -c "$(declare -f e2e_enter_namespaces); e2e_enter_namespaces" 2>/dev/null; then
      echo "$flags"
      return 0
    fi
  done
  return 1
}

# Inside: the new network namespace's loopback brought up, and the X sockets in a folder of
# this mount namespace alone (a server of another PID namespace that takes the same display
# number cannot see our lock's process, so it would replace our socket).
e2e_enter_namespaces() {
  if [[ $(readlink /proc/self/ns/net) != "${TESSALY_E2E_HOST_NET:-}" ]]; then
    ip link set lo up || return 1
    mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777,size=1m tmpfs /tmp/.X11-unix || return 1
  fi
}

# Runs the script again in the namespaces e2e_namespace_flags finds; otherwise the script runs
# as it is, and ctest serialises the window tests.
e2e_own_namespaces() {
  if [[ -n "${TESSALY_E2E_OWN_NS:-}" ]]; then
    e2e_enter_namespaces || { echo "cannot set up the test's own namespaces" >&2; exit 1; }
    return 0
  fi
  local flags
  TESSALY_E2E_HOST_NET=$(readlink /proc/self/ns/net)
  export TESSALY_E2E_HOST_NET
  flags=$(e2e_namespace_flags) || return 0
  # shellcheck disable=SC2086
  TESSALY_E2E_OWN_NS=1 exec unshare $flags "$@"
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

# SIGTERM to the program $1, then up to $2 seconds (10) for it to end: its exit status in
# e2e_status, or "running" when it did not end (it is not waited for then).
e2e_terminate() {
  kill -TERM "$1" 2>/dev/null || true
  local _
  for _ in $(seq $((${2:-10} * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    e2e_status=running
    return
  fi
  e2e_status=0
  wait "$1" || e2e_status=$?
}

# A private Xvfb display (scripts/lib/headless.sh); false when it does not start.
e2e_start_display() {
  source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/headless.sh"
  start_xvfb 150 250 || return 1
  pids+=("$XVFB_PID")
}

# `lib.sh namespaces` run as a command: whether the machine gives window tests a network
# namespace of their own (the build then lets them run side by side).
if [[ "${BASH_SOURCE[0]}" == "$0" && "${1:-}" == namespaces ]]; then
  TESSALY_E2E_HOST_NET=$(readlink /proc/self/ns/net)
  export TESSALY_E2E_HOST_NET
  flags=$(e2e_namespace_flags) && [[ "$flags" == *-n* ]]
  exit
fi
