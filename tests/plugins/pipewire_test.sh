#!/usr/bin/env bash
# The documented PipeWire configuration (plugins/pipewire/eq10-sink.conf) in
# a real daemon of the test's own: a private runtime folder and D-Bus
# session, PipeWire with a null sink as the driver and the equalizer's
# filter chain, WirePlumber to link the streams.
#   pipewire_test.sh follow TOOLS_DIR LADSPA_DIR CONF_FRAGMENT
#     A 1 kHz tone played into the equalizer sink is recorded from the null
#     sink's monitor; band 4 (1000 Hz) starts at +12 dB and eqctl sets it to
#     0 dB during playback, so the recording must hold the tone 12 dB louder,
#     then at its own level.
#   pipewire_test.sh missing-plugin TOOLS_DIR LADSPA_DIR CONF_FRAGMENT
#     The fragment naming a plugin that is not there (an uninstalled one, a
#     wrong LADSPA_PATH): the daemon must keep running without the equalizer
#     sink, and a tone played into the null sink must be recorded unchanged.
set -euo pipefail
mode=$1 tools=$2 ladspa_dir=$3 fragment=$4
case $mode in
  follow | missing-plugin) ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

for program in pipewire wireplumber pw-play pw-record pw-cli dbus-daemon sox; do
  if ! command -v $program >/dev/null; then
    echo "SKIP: $program is missing (scripts/setup-machine installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
  exit 1
}

export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export EQ_HOME=$work/store LADSPA_PATH=$ladspa_dir
export PIPEWIRE_RUNTIME_DIR=$work/runtime
# The daemon's configuration only: the clients keep the system's own.
daemon_config=$work/pipewire
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$daemon_config/pipewire.conf.d"
if [ "$mode" = missing-plugin ]; then
  sed 's/^\( *plugin *= *\)dizuvuzivaz_eq10$/\1dizuvuzivaz_not_installed/' "$fragment" \
    >"$daemon_config/pipewire.conf.d/$(basename "$fragment")"
  grep -q dizuvuzivaz_not_installed "$daemon_config/pipewire.conf.d/$(basename "$fragment")" ||
    fail "the fragment names no plugin to replace"
else
  cp "$fragment" "$daemon_config/pipewire.conf.d/"
fi
unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY

# The daemon itself: only what the chain needs, a null sink that drives the
# graph at 48000 Hz and shows what it gets on its monitor ports.
cat >"$daemon_config/pipewire.conf" <<'CONF'
context.properties = {
  core.daemon = true
  core.name = pipewire-0
  default.clock.rate = 48000
  default.clock.allowed-rates = [ 48000 ]
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-access }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
]
context.objects = [
  { factory = metadata args = { metadata.name = default } }
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "eq-test-null"
      node.description = "Null sink of the test"
      media.class      = Audio/Sink
      audio.position   = [ FL FR ]
      audio.rate       = 48000
      priority.driver  = 2000
      priority.session = 2000
      object.linger    = true
      adapter.auto-port-config = { mode = dsp monitor = true }
    }
  }
]
CONF

# Settings before playback: band 4 boosted.
"$tools/eqctl" set --on --preamp 6 --bands 0,0,0,0,12,0,0,0,0,0 >/dev/null
# 4 s of a 1 kHz tone at -20 dBFS, stereo, 48000 Hz.
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 4 sine 1000 vol 0.1

dbus_output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$dbus_output")
pids+=("$(sed -n 2p <<<"$dbus_output")")

PIPEWIRE_CONFIG_DIR=$daemon_config pipewire -c pipewire.conf >"$work/pipewire.log" 2>&1 &
daemon=$!
pids+=($daemon)
wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)

# Both sinks, and the chain's output linked to the null sink.
wait_for() {  # what seconds command...
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    kill -0 "$daemon" 2>/dev/null || fail "PipeWire stopped while waiting for $what"
    sleep 0.1
  done
  fail "$what did not come within $seconds s"
}
nodes() { timeout 5 pw-cli ls Node 2>/dev/null; }
wait_for "the null sink" 15 bash -c "$(declare -f nodes); nodes | grep -q eq-test-null"

# Plays the tone into TARGET while recording the null sink's monitor; runs
# DURING (a command) 2 s into playback.
play_and_record() {  # target during...
  local target=$1
  shift
  timeout 20 pw-record --target eq-test-null -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 2 --format s16 "$work/recorded.wav" >"$work/pw-record.log" 2>&1 &
  local record=$!
  pids+=($record)
  sleep 0.5
  timeout 20 pw-play --target "$target" "$work/tone.wav" >"$work/pw-play.log" 2>&1 &
  local play=$!
  pids+=($play)
  sleep 2
  "$@"
  wait $play || fail "pw-play failed"
  sleep 0.5
  kill -INT $record
  wait $record || true
  [ -s "$work/recorded.wav" ] || fail "nothing was recorded"
}

# RMS level (dBFS) of each 100 ms of the recording, into levels; the tone's
# own, into input (-23 dB).
measure_levels() {
  local duration start level
  duration=$(soxi -D "$work/recorded.wav")
  levels=()
  for start in $(seq 0 0.1 "$(awk -v d="$duration" 'BEGIN { print d - 0.1 }')"); do
    level=$(sox "$work/recorded.wav" -n trim "$start" 0.1 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    levels+=("${level:--inf}")
  done
  input=$(sox "$work/tone.wav" -n trim 1 1 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
  echo "input tone: $input dBFS; recorded, each 100 ms: ${levels[*]}"
}

# The windows of the tone: more than 30 dB above silence, away from the ends
# (and, when following, the change); counted as boosted by 12 dB or at the
# input's level, each +- 0.5 dB, the boosted ones expected first.
count_windows='
  n = split(list, level, " ")
  for (i = 1; i <= n; i++) if (level[i] != "-inf" && level[i] > input - 30) { if (!first) first = i; last = i }
  if (!first) { print "no tone in the recording"; exit 1 }
  boosted = 0; plain = 0; order = 1
  for (i = first + 2; i <= last - 2; i++) {
    d = level[i] - input
    if (d > 11.5 && d < 12.5) { boosted++; if (plain) order = 0 }
    else if (d > -0.5 && d < 0.5) plain++
  }
  printf "windows boosted by 12 +- 0.5 dB: %d; at the input level +- 0.5 dB: %d\n", boosted, plain
'

if [ "$mode" = missing-plugin ]; then
  # The filter chain's load has failed by the time the null sink is listed;
  # give a failure that ends the daemon a moment to show.
  sleep 1
  kill -0 "$daemon" 2>/dev/null || fail "PipeWire stopped: the missing plugin took it down"
  grep -q "dizuvuzivaz_not_installed" "$work/pipewire.log" ||
    fail "PipeWire did not report the missing plugin"
  ! nodes | grep -q effect_input.eq10 || fail "an equalizer sink exists without its plugin"
  play_and_record eq-test-null true
  kill -0 "$daemon" 2>/dev/null || fail "PipeWire stopped during playback"
  measure_levels
  awk -v input="$input" -v list="${levels[*]}" "BEGIN { $count_windows
    if (plain < 20 || boosted) { print \"the null sink did not play the tone unchanged\"; exit 1 } }" ||
    fail "the null sink does not work beside the failed drop-in"
  echo "ok: without its plugin the drop-in leaves PipeWire running and the null sink playing"
  exit 0
fi

wait_for "the equalizer sink" 15 bash -c "$(declare -f nodes); nodes | grep -q effect_input.eq10"
flatten_band_4() { "$tools/eqctl" set --band 4=0 >/dev/null; }
play_and_record effect_input.eq10 flatten_band_4
measure_levels
awk -v input="$input" -v list="${levels[*]}" "BEGIN { $count_windows
  if (boosted < 5) { print \"the boost of band 4 did not show\"; exit 1 }
  if (plain < 5) { print \"the change made with eqctl did not show\"; exit 1 }
  if (!order) { print \"the boost came after the change\"; exit 1 } }" ||
  fail "the recording does not show the equalizer"
echo "ok: the equalizer sink boosted band 4 by 12 dB and followed eqctl's change"
