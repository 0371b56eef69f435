#!/usr/bin/env bash
# Compiles every entry point of an HLSL file with glslang's HLSL front end and
# fails on the first that does not compile (or is not there: glslang only
# warns about a missing entry point).
#
#   hlsl-entry-points.sh GLSLANG SOURCE ENTRY:PROFILE...
set -euo pipefail
glslang=${1:?glslang} source=${2:?source}
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for spec in "$@"; do
  entry=${spec%%:*} profile=${spec#*:}
  case $profile in
    vs_*) stage=vert ;;
    ps_*) stage=frag ;;
    *) echo "hlsl-entry-points: $spec: unknown profile" >&2; exit 2 ;;
  esac
  if ! log=$("$glslang" -D -e "$entry" -S "$stage" -V -o "$out/$entry.spv" "$source" 2>&1) ||
     grep -qE 'ERROR|Entry point not found' <<<"$log"; then
    echo "$entry ($profile) does not compile:" >&2
    echo "$log" >&2
    status=1
  else
    echo "$entry ($profile): compiles"
  fi
done
exit $status
