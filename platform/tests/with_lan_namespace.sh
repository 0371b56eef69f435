#!/bin/sh
# Runs a test program in a network namespace of its own (a user namespace
# too, so no root is needed) whose only link besides lo is one end of a veth
# pair: 10.77.0.1/24, 169.254.10.1/16 and fd77::1/64. The other end,
# 10.77.0.2/24 and fd77::2/64, is in a second namespace held by a child
# process; the program finds that child's id in VESKA_LAN_PEER_PID and
# reaches the namespace with nsenter. Exits 77 (a skip) where namespaces
# cannot be made, never 0.
set -eu

if [ "${VESKA_LAN_NAMESPACE_INSIDE:-}" != 1 ]; then
  for tool in unshare nsenter ip; do
    command -v "$tool" >/dev/null || { echo "with_lan_namespace: $tool is missing" >&2; exit 77; }
  done
  if ! unshare -r -n true 2>/dev/null; then
    echo "with_lan_namespace: this system does not let a user make network namespaces" >&2
    exit 77
  fi
  VESKA_LAN_NAMESPACE_INSIDE=1 exec unshare -r -n "$0" "$@"
fi
unset VESKA_LAN_NAMESPACE_INSIDE

ip link set lo up
# The holder reads a pipe whose only writer is this script and then the
# program it becomes: whenever that ends, the holder and its namespace go.
scratch=$(mktemp -d)
mkfifo "$scratch/hold"
unshare -n sh -c 'ip link set lo up && read -r _' <"$scratch/hold" &
holder=$!
exec 9>"$scratch/hold"
rm -rf "$scratch"

own=$(readlink /proc/self/ns/net)
tries=0
while [ "$(readlink "/proc/$holder/ns/net" 2>/dev/null || echo gone)" = "$own" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 500 ] || { echo "with_lan_namespace: the second namespace never came up" >&2; exit 1; }
  sleep 0.01
done
[ -e "/proc/$holder/ns/net" ] || { echo "with_lan_namespace: the namespace holder ended" >&2; exit 1; }

ip link add veska-host type veth peer name veska-join
ip link set veska-join netns "$holder"
ip addr add 10.77.0.1/24 dev veska-host
ip addr add 169.254.10.1/16 dev veska-host
ip addr add fd77::1/64 dev veska-host nodad
ip link set veska-host up
nsenter -t "$holder" -n sh -c '
  ip addr add 10.77.0.2/24 dev veska-join
  ip addr add fd77::2/64 dev veska-join nodad
  ip link set veska-join up'

VESKA_LAN_PEER_PID=$holder
export VESKA_LAN_PEER_PID
exec "$@"
