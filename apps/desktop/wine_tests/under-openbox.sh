#!/usr/bin/env bash
# Runs a command with openbox managing the X display it is given ($DISPLAY),
# and ends that openbox afterwards, also when the command fails or the run is
# cut short. Wine leaves maximising and minimising a window to the window
# manager: on a bare display the X window keeps its size.
#
#   under-openbox.sh COMMAND ARGS...
#
# The exit status is the command's; 1 when openbox did not take the display
# within its limit (another manager already has it, or the display is gone).
set -uo pipefail

: "${DISPLAY:?under-openbox.sh: no DISPLAY}"
if [[ $# -eq 0 ]]; then
  echo "usage: under-openbox.sh COMMAND ARGS..." >&2
  exit 2
fi

log=$(mktemp)
# Output to a file, not the caller's pipe: CTest waits for every holder of
# its pipes, and openbox must never be one.
openbox --sm-disable </dev/null >"$log" 2>&1 &
manager=$!

stop_manager() {
  kill "$manager" 2>/dev/null || true
  # Gone before the next test starts: a manager still leaving would answer
  # that test's windows, or refuse the next one's start.
  for _ in $(seq 1 100); do
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
  rm -f "$log"
}
trap stop_manager EXIT
trap 'exit 1' INT TERM

# Running when the root's check window is a live window of openbox's: the
# root keeps the property of a manager that has ended, naming a window that
# is gone.
running() {
  local check
  check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-fA-F]*' | head -n 1)
  [[ -n $check ]] && xprop -id "$check" -notype _NET_WM_NAME 2>/dev/null | grep -q '"Openbox"'
}

deadline=$((SECONDS + 30))
until running; do
  if ! kill -0 "$manager" 2>/dev/null; then
    echo "under-openbox.sh: openbox ended before it managed $DISPLAY:" >&2
    cat "$log" >&2
    exit 1
  fi
  if ((SECONDS >= deadline)); then
    echo "under-openbox.sh: openbox did not manage $DISPLAY within 30 s" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
