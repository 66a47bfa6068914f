#!/usr/bin/env bash
# Runs toolkit tests on a private Xvfb display through Qt's X11 platform.
# Usage: under_xvfb.sh TEST_BINARY GTEST_FILTER
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/headless.sh"
runtime=$(mktemp -d /tmp/soui-xvfb.XXXXXX)
XVFB_PID=""
cleanup() {
  [[ -n "$XVFB_PID" ]] && { kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; }
  rm -rf "$runtime"
}
trap cleanup EXIT
start_xvfb 150 250 || { echo "Xvfb did not start" >&2; exit 1; }
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb "$1" --gtest_filter="$2"
