#!/usr/bin/env bash
# Runs a test program against a private PulseAudio daemon: a null sink and a
# 440 Hz sine source as the defaults, in a throwaway runtime folder, so no
# real sound server or device is ever touched.
#
# The daemon runs without real-time scheduling and without its CPU limiter: on
# a loaded (virtual) machine a real-time thread that is descheduled mid-period
# is charged the lost time, passes the real-time CPU limit and the kernel kills
# the whole daemon, which the tests would then take for a vanished device.
#
# --without-shared-memory: the samples go over the socket instead. A program
# that opens and closes many short streams in a row (the chimes) can make
# PulseAudio 16 abort on its own assertion about imported memory blocks
# ("n_imported > 0" in memblock.c), which takes the device away mid-test.
# Not the default: over the socket, the screen-sound test hears a player that
# joins late distorted.
#
# --suspend-when-idle: the null sink is suspended as soon as nothing plays to
# it or records its monitor, as a desktop's sound server suspends an idle
# device. A running idle null sink renders two seconds of silence ahead and
# cannot take that back when a stream joins, so a new stream's first frames
# wait up to 2 s; after a suspension the sink starts afresh with the stream.
#
# --paced-microphone: the default microphone is the monitor of a second null
# sink into which the 440 Hz sine plays. The sine source hands its recorders
# two seconds of samples at once whatever latency they ask for, so a voice
# chain that keeps only its newest 100 ms sends 5 frames every 2 s; the
# monitor delivers at the latency its recorder asks for, as a microphone does.
set -euo pipefail
shared_memory=()
idle=()
microphone=(-L "module-sine-source source_name=veska_sine rate=48000 frequency=440")
source=veska_sine
while :; do
  case "${1:-}" in
    --without-shared-memory) shared_memory=(--disable-shm=yes) ;;
    --suspend-when-idle) idle=(-L "module-suspend-on-idle timeout=0") ;;
    --paced-microphone)
      microphone=(-L "module-null-sink sink_name=veska_voice rate=48000 channels=1"
        -L "module-sine sink=veska_voice frequency=440")
      source=veska_voice.monitor
      ;;
    *) break ;;
  esac
  shift
done
runtime=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; rm -rf "$runtime"' EXIT
export HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse" PULSE_STATE_PATH="$runtime/state"
export PULSE_SERVER="unix:$runtime/pulse/native"
mkdir -p "$runtime/pulse" "$runtime/state"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error \
  --realtime=false --high-priority=false --no-cpu-limit=true "${shared_memory[@]}" \
  -L "module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=veska_sink rate=48000 channels=2" \
  "${microphone[@]}" "${idle[@]}" 2>"$runtime/daemon.log" &
daemon=$!
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { cat "$runtime/daemon.log" >&2; echo "with_private_pulse: the daemon did not start" >&2; exit 1; }
pactl set-default-sink veska_sink
pactl set-default-source "$source"
status=0
"$@" || status=$?
# A daemon gone before the program ended explains whatever failed: show why.
if ! kill -0 "$daemon" 2>/dev/null; then
  wait "$daemon" 2>/dev/null && daemon_status=0 || daemon_status=$?
  echo "with_private_pulse: the daemon ended during the run (status $daemon_status)" >&2
  cat "$runtime/daemon.log" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
