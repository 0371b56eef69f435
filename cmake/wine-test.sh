#!/usr/bin/env bash
# Runs the cross-built test programs under Wine for CTest. The environment
# (WINEPREFIX, WINE, WINESERVER, WINEDEBUG, WINEDLLOVERRIDES) comes from the
# test properties set in VeskaWindowsCross.cmake.
#
#   wine-test.sh start        create the prefix once, set it to Windows 10, then start a persistent
#                             wineserver (ending one left over)
#   wine-test.sh run PROGRAM  run one test program; it passes only when it exits 0
#                             and its closing "N passed, N failed" line says 0 failed
#   wine-test.sh tool PROGRAM ARGS...
#                             run a build tool under Wine (after "start"); its exit status is the tool's
#   wine-test.sh stop         stop the wineserver started by "start"
set -euo pipefail

: "${WINEPREFIX:?}" "${WINE:?}" "${WINESERVER:?}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH

case "${1:-}" in
  start)
    # The server and the processes that Wine starts in the background (the
    # desktop, the services) outlive this script: they must not hold CTest's
    # output pipes, or CTest waits for them forever.
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      if ! "$WINE" wineboot --init </dev/null >>"$WINEPREFIX/wineboot.log" 2>&1; then
        echo "wine-test: the Wine prefix could not be made:" >&2
        tail -n 40 "$WINEPREFIX/wineboot.log" >&2 || true
        exit 1
      fi
    fi
    # The programs are written for Windows 10 and later (they ask for its
    # calls by version): the prefix reports Windows 10 on every start, whatever
    # an older prefix or a tool run in it set. The value reaches the registry
    # files only once its server has ended, so the check reads it back after.
    "$WINE" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >>"$WINEPREFIX/wineboot.log" 2>&1 || true
    # No window manager draws frames on the test display: without this Wine
    # leaves the desktop program's own title bar out of its X window, where
    # the X pointer of the drag test cannot reach it.
    for program in veska-desktop.exe veska_desktop_wine_chat_tests.exe; do
      "$WINE" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Decorated /t REG_SZ /d N /f \
        </dev/null >>"$WINEPREFIX/wineboot.log" 2>&1 || true
    done
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    reported=$(awk '/^\[/ { inside = ($1 == "[Software\\\\Wine]") } inside && /^"Version"=/ { print }' \
      "$WINEPREFIX/user.reg")
    if [[ $reported != '"Version"="win10"' ]]; then
      echo "wine-test: the Wine prefix does not report Windows 10 (HKCU\\Software\\Wine Version)" >&2
      exit 1
    fi
    # A server left from a run that was cut short would refuse the new one
    # ("already running"): end it, and wait until it is gone.
    # The persistent server only saves each program Wine's start-up; when it
    # cannot be had (a server of this prefix still going down, or one that a
    # build step started and that is still up), Wine starts a server on its
    # own for each program, so the run goes on, a little slower, and says why.
    persistent=no
    for attempt in 1 2 3 4 5; do
      "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
      "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
      if "$WINESERVER" -p </dev/null >>"$WINEPREFIX/wineserver.log" 2>&1; then
        persistent=yes
        break
      fi
      sleep 1
    done
    if [[ $persistent != yes ]]; then
      echo "wine-test: no persistent Wine server (see below); each program starts its own" >&2
      tail -n 20 "$WINEPREFIX/wineserver.log" >&2 || true
    fi
    ;;
  run)
    program=${2:?program}
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    status=0
    # Through a file, not a pipe, for the same reason as above. A program that
    # hangs is stopped here, before CTest's own limit (900 s), so the Wine
    # process never outlives its test and the output so far is still shown.
    timeout --kill-after=10 "${VESKA_WINE_TEST_SECONDS:-870}" "$WINE" "$program" </dev/null >"$output" 2>&1 ||
      status=$?
    if [[ $status -eq 124 || $status -eq 137 ]]; then
      tr -d '\r' <"$output"
      echo "wine-test: $program did not finish in time" >&2
      exit 1
    fi
    tr -d '\r' <"$output"
    # A program that dies early can leave no summary; one that crashes inside
    # Wine can still exit 0. Only the summary line and the exit status together count.
    summary=$(tr -d '\r' <"$output" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
    if [[ -z "$summary" ]]; then
      echo "wine-test: no closing 'N passed, N failed' line (exit status $status)" >&2
      exit 1
    fi
    if [[ $status -ne 0 || "$summary" != *" 0 failed" ]]; then
      echo "wine-test: $summary (exit status $status)" >&2
      exit 1
    fi
    ;;
  tool)
    program=${2:?program}
    shift 2
    # Output to a file, not the build's pipe (see "start"); shown after.
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    status=0
    timeout --kill-after=10 "${VESKA_WINE_TEST_SECONDS:-870}" "$WINE" "$program" "$@" </dev/null >"$output" 2>&1 ||
      status=$?
    tr -d '\r' <"$output"
    exit "$status"
    ;;
  stop)
    # Waits until the server has gone: a run started right after this one
    # could otherwise still find it and fail to start its own.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-test.sh start|run PROGRAM|tool PROGRAM ARGS...|stop" >&2
    exit 2
    ;;
esac
