#!/usr/bin/env bash
# Runs a command with the X display ($DISPLAY) typing on another keyboard map,
# and puts the display's own map back afterwards, also when the command fails
# or the run is cut short. Wine takes its keyboard from the X map (and the
# layout's name from the locale), so a Windows program started under it types
# as on a German or Russian keyboard.
#
#   with-keymap.sh NAME LAYOUTS LOCALE COMMAND ARGS...
#
# NAME is given to the command as VESKA_TEST_KEYMAP; LAYOUTS is setxkbmap's
# layout list ("de", "us,ru"); LOCALE ("de_DE.UTF-8") is made with localedef
# into a folder of the run's own (X needs it to turn keys into characters) and
# set as LC_ALL. The exit status is the command's; 1 when the display's map did
# not change or the locale could not be made.
set -uo pipefail

: "${DISPLAY:?with-keymap.sh: no DISPLAY}"
if [[ $# -lt 4 ]]; then
  echo "usage: with-keymap.sh NAME LAYOUTS LOCALE COMMAND ARGS..." >&2
  exit 2
fi
name=$1 layouts=$2 locale=$3
shift 3

work=$(mktemp -d)
saved="$work/saved.xkb"
holder=
restore() {
  if [[ -s $saved ]]; then
    xkbcomp -w0 "$saved" "$DISPLAY" >/dev/null 2>&1 ||
      echo "with-keymap.sh: the display's own keyboard map could not be put back" >&2
  fi
  [[ -n $holder ]] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 1' INT TERM

# A server started without -noreset (xvfb-run's default) resets when its last
# client leaves, and a reset gives back the map it started with: setxkbmap's
# change would be gone before the command connects. A spying xprop holds a
# connection from before the change to the end; its first line says it is in.
exec {held}< <(exec xprop -root -spy 2>/dev/null)
holder=$!
if ! read -r -t 10 _ <&"$held"; then
  echo "with-keymap.sh: could not hold a connection to $DISPLAY" >&2
  exit 1
fi

if ! xkbcomp -w0 "$DISPLAY" "$saved" >/dev/null 2>&1; then
  echo "with-keymap.sh: the keyboard map of $DISPLAY could not be read" >&2
  exit 1
fi
mkdir -p "$work/locales"
if ! localedef -i "${locale%%.*}" -f "${locale#*.}" "$work/locales/$locale" >"$work/localedef.log" 2>&1 &&
  [[ ! -d "$work/locales/$locale" ]]; then
  echo "with-keymap.sh: the locale $locale could not be made:" >&2
  cat "$work/localedef.log" >&2
  exit 1
fi
if ! setxkbmap -layout "$layouts" -option "" >/dev/null 2>&1; then
  echo "with-keymap.sh: setxkbmap refused the layouts $layouts" >&2
  exit 1
fi
# Read back from the server: a display that ignores the change would only
# have the command test the US map again.
symbols=$(xkbcomp -w0 "$DISPLAY" - 2>/dev/null | grep -m 1 '^xkb_symbols' || true)
IFS=, read -ra listed <<<"$layouts"
expected="pc+${listed[0]}"
for ((i = 1; i < ${#listed[@]}; i++)); do expected+="+${listed[i]}:$((i + 1))"; done
if [[ $symbols != *"\"$expected"* ]]; then
  echo "with-keymap.sh: the map of $DISPLAY did not change to $layouts ($symbols)" >&2
  exit 1
fi

status=0
VESKA_TEST_KEYMAP=$name LOCPATH="$work/locales" LC_ALL=$locale "$@" || status=$?
exit "$status"
