#!/usr/bin/env bash
# The layering check on tiny fixture trees: a clean tree passes; an include from
# a lower layer into a higher one, a folder cycle and a folder the layer table
# does not name each fail with the include's file and line.
set -euo pipefail

script=$(readlink -f "${1:-$(dirname "$0")/../check-layering}")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
}

# put FILE [INCLUDED ...]: writes FILE under the fixture with one quoted include a line.
put() {
  local file=$root/$1
  shift
  mkdir -p "$(dirname "$file")"
  : >"$file"
  for name in "$@"; do echo "#include \"$name\"" >>"$file"; done
}
# run [ARGUMENTS]: runs the script on the fixture; sets status and out.
run() {
  status=0
  out=$(python3 "$script" --root "$root" "$@" 2>&1) || status=$?
}
has() { grep -qxF -- "$1" <<<"$out"; }

core=client_core/include/veska/client_core
put $core/connection/link.hpp
put $core/dm/chat.hpp veska/client_core/connection/link.hpp
put $core/account/profile.hpp veska/client_core/dm/chat.hpp
put client_core/src/dm/chat.cpp veska/client_core/dm/chat.hpp helper.hpp
put client_core/src/dm/helper.hpp
run
check "a clean service client passes" test "$status" -eq 0
check "a clean service client says so" has "layering holds: connection/ includes no domain, no folder cycle"

put client_core/src/connection/link.cpp veska/client_core/connection/link.hpp veska/client_core/dm/chat.hpp
put client_core/src/dm/chat.cpp veska/client_core/dm/chat.hpp veska/client_core/account/profile.hpp
run
check "a faulty service client fails" test "$status" -eq 1
check "the bottom layer's include of a domain is named with its line" \
  has "bottom layer includes dm (domain layer): src/connection/link.cpp:2 -> veska/client_core/dm/chat.hpp"
check "the folder cycle is named" has "folders in one include cycle: account, connection, dm"
check "the cycle's includes are listed" has "    src/dm/chat.cpp:2 -> veska/client_core/account/profile.hpp"

view=apps/desktop/include/veska/desktop/chat_preview
put $view/chat_preview.hpp
put $view/chat_rules/chat_rules.hpp veska/desktop/chat_preview/chat_preview.hpp
put $view/calls/call_surface.hpp veska/desktop/chat_preview/chat_rules/chat_rules.hpp
put apps/desktop/src/chat_preview/view_buttons.hpp
put apps/desktop/src/chat_preview/calls/call_surface.cpp veska/desktop/chat_preview/calls/call_surface.hpp \
  chat_preview/view_buttons.hpp veska/quirn/element.hpp
put apps/desktop/src/chat_preview/chat_preview.cpp veska/desktop/chat_preview/calls/call_surface.hpp
run apps/desktop
check "clean surfaces pass" test "$status" -eq 0
check "clean surfaces say so" \
  has "layering holds: every surface includes only its layer or below, no folder cycle"
run apps/desktop --edges
check "a source's include of a private header counts, another module's does not" \
  test "$(grep -c '^calls -> ' <<<"$out")" -eq 2
check "a private header is found from the sources' folder" \
  has "calls -> (root state): src/chat_preview/calls/call_surface.cpp:2 -> chat_preview/view_buttons.hpp"

put $view/calls/call_names.hpp
put $view/calls/call_surface.hpp veska/desktop/chat_preview/chat_preview.hpp
put apps/desktop/src/chat_preview/chat_rules/chat_rules.cpp veska/desktop/chat_preview/calls/call_names.hpp
put apps/desktop/src/chat_preview/calls/call_surface.cpp chat_preview/view_buttons.hpp
put apps/desktop/src/chat_preview/stray/stray.cpp
run apps/desktop
check "faulty surfaces fail" test "$status" -eq 1
check "a rule's include of a surface is named with its line" \
  has "records layer includes calls (places layer): src/chat_preview/chat_rules/chat_rules.cpp:1 -> veska/desktop/chat_preview/calls/call_names.hpp"
check "a folder outside the table is named" has "in no layer of the table: src/chat_preview/stray/stray.cpp"
check "an upward include without a way back is no cycle" bash -c '! grep -q "include cycle" <<<"$1"' _ "$out"

put apps/desktop/src/chat_preview/chat_rules/chat_rules.cpp veska/desktop/chat_preview/chat_rules/chat_rules.hpp
put $view/chat_preview.hpp veska/desktop/chat_preview/calls/call_surface.hpp
rm -r "$root/apps/desktop/src/chat_preview/stray"
run apps/desktop
check "a root header's include of a surface fails" test "$status" -eq 1
check "the root header's include is named with its line" \
  has "root state layer includes calls (places layer): include/veska/desktop/chat_preview/chat_preview.hpp:1 -> veska/desktop/chat_preview/calls/call_surface.hpp"
check "the root's cycle through the surface is named" has "folders in one include cycle: (root state), calls"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "check-layering: all checks passed"
