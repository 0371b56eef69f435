#!/bin/sh
# Runs a test program against a private Secret Service: its own session bus
# and a gnome-keyring unlocked with a throwaway password, under a temporary
# HOME and runtime directory, so the user's real keyring is never touched.
set -eu

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
HOME="$scratch/home"
XDG_RUNTIME_DIR="$scratch/run"
XDG_DATA_HOME="$scratch/home/.local/share"
XDG_CONFIG_HOME="$scratch/home/.config"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

exec dbus-run-session -- sh -c '
  printf "%s" "throwaway-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon takes its bus name after it has forked; a test that came first
  # would have the bus start a second daemon.
  gdbus wait --session --timeout 30 org.freedesktop.secrets
  exec "$@"
' keyring-session "$@"
