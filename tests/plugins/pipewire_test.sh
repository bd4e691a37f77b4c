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
#   pipewire_test.sh silence TOOLS_DIR LADSPA_DIR CONF_FRAGMENT
#     A chord at the centres of bands 1 to 4 (170, 310, 600 and 1000 Hz),
#     followed by 2 s of digital silence in the same file, played into the
#     equalizer sink while eqctl sets those bands from +12 dB to 0 dB and
#     back: from a quarter of a second into the silence (the clean
#     arithmetic's silence rule) the recording must be exactly 0. Recorded as
#     32-bit float, the format of the graph, so that nothing is converted on
#     the way out: every sample must be a 16-bit step, as the plugin gives it.
#   pipewire_test.sh missing-plugin TOOLS_DIR LADSPA_DIR CONF_FRAGMENT
#     The fragment naming a plugin that is not there (an uninstalled one, a
#     wrong LADSPA_PATH): the daemon must keep running without the equalizer
#     sink, and a tone played into the null sink must be recorded unchanged.
set -euo pipefail
mode=$1 tools=$2 ladspa_dir=$3 fragment=$4
case $mode in
  follow | silence | missing-plugin) ;;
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

if [ "$mode" = silence ]; then
  # Four bands, each with a tone of its own: a band resumed at another phase
  # of its tone than it stopped at leaves a state that can cycle, and with
  # four the switches' timing cannot miss all of them.
  "$tools/eqctl" set --on --preamp 6 --bands 0,12,12,12,12,0,0,0,0,0 >/dev/null
  # -D: sox's dither would fill the silence.
  sox -D -n -r 48000 -c 2 -b 16 "$work/tone.wav" \
    synth 4 sine 170 sine 310 sine 600 sine 1000 remix 1,2,3,4 1,2,3,4 vol 0.025 pad 0 2
  python3 - "$work/tone.wav" <<'PY' || fail "the tone's file does not end in digital silence"
import array, sys, wave
with wave.open(sys.argv[1]) as tone:
    samples = array.array("h", tone.readframes(tone.getnframes()))
assert tone.getframerate() == 48000 and tone.getnchannels() == 2
assert any(samples[:2 * 192000]) and not any(samples[2 * 192000:])
PY
else
  # Settings before playback: band 4 boosted.
  "$tools/eqctl" set --on --preamp 6 --bands 0,0,0,0,12,0,0,0,0,0 >/dev/null
  # 4 s of a 1 kHz tone at -20 dBFS, stereo, 48000 Hz.
  sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 4 sine 1000 vol 0.1
fi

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

# Plays the tone into TARGET while recording the null sink's monitor in
# record_format; runs DURING (a command) 2 s into playback.
record_format=s16
play_and_record() {  # target during...
  local target=$1
  shift
  timeout 20 pw-record --target eq-test-null -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 2 --format "$record_format" "$work/recorded.wav" >"$work/pw-record.log" 2>&1 &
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

if [ "$mode" = silence ]; then
  switch_bands() {
    "$tools/eqctl" set --bands 0,0,0,0,0,0,0,0,0,0 >/dev/null
    sleep 1
    "$tools/eqctl" set --bands 0,12,12,12,12,0,0,0,0,0 >/dev/null
  }
  record_format=f32
  play_and_record effect_input.eq10 switch_bands
  # The chord's end: its last sample above -40 dBFS, at least its own end
  # in the file (the bands' ringing only moves it later). Z = 12000 samples
  # of silence later, and 1 ms more for where its last sample lies, the rule
  # has acted: from there on every sample must be 0.
  if ! python3 - "$work/recorded.wav" <<'PY'; then
import array, struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
at, format_tag, samples = 12, None, None
while at + 8 <= len(data):
    chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
    body = data[at + 8:at + 8 + size]
    if chunk == b"fmt ":
        format_tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
        if format_tag == 0xFFFE:
            format_tag = struct.unpack_from("<H", body, 24)[0]
    elif chunk == b"data":
        samples = array.array("f", body[:len(body) // 4 * 4])
    at += 8 + size + (size & 1)
assert (format_tag, channels, rate, bits) == (3, 2, 48000, 32), "not 48 kHz stereo float"
assert sys.byteorder == "little"
loud = [n for n, x in enumerate(samples) if abs(x) > 0.01]
assert loud, "no chord in the recording"
# Float steps of 1/32768 and nothing else: no dither, no gain on the way.
off_step = sum(1 for x in samples if x * 32768 != round(x * 32768))
frame_end = loud[-1] // 2
silent_from = frame_end + 12000 + 48
frames = len(samples) // 2
after = samples[2 * silent_from:]
nonzero = sum(1 for x in after if x != 0)
print("chord until %.3f s; %.3f s recorded after Z and 1 ms; non-zero there: %d; "
      "samples off the 16-bit steps: %d" % (frame_end / 48000, (frames - silent_from) / 48000,
                                            nonzero, off_step))
assert frames - silent_from >= 48000, "less than 1 s recorded after the rule acts"
assert off_step == 0, "PipeWire changed the plugin's samples"
assert nonzero == 0, "the silence after the chord is not exact"
PY
    fail "the recording is not what the plugin gave (the assertion above)"
  fi
  echo "ok: after bands switched during the chord, the equalizer sink's silence is exactly 0"
  exit 0
fi

flatten_band_4() { "$tools/eqctl" set --band 4=0 >/dev/null; }
play_and_record effect_input.eq10 flatten_band_4
measure_levels
awk -v input="$input" -v list="${levels[*]}" "BEGIN { $count_windows
  if (boosted < 5) { print \"the boost of band 4 did not show\"; exit 1 }
  if (plain < 5) { print \"the change made with eqctl did not show\"; exit 1 }
  if (!order) { print \"the boost came after the change\"; exit 1 } }" ||
  fail "the recording does not show the equalizer"
echo "ok: the equalizer sink boosted band 4 by 12 dB and followed eqctl's change"
