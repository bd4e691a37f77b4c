#!/usr/bin/env bash
# The plugins in real hosts, on a generated 16-bit file and settings of a
# private store: each host's output must equal eqhost's sample for sample,
# in the device arithmetic (the control on) and in the clean one (off).
#   host_test.sh CASE TOOLS_DIR LADSPA_DIR LV2_DIR [BUILD_DIR]
# CASE: sox | applyplugin | lv2apply | lv2-presets (lv2info and lilv) | ffmpeg-ladspa | ffmpeg-lv2 | lv2info (with analyseplugin)
#       | lv2_validate (the bundle's Turtle against the LV2 vocabularies)
#       | installed (cmake --install of BUILD_DIR, then the hosts' own searches)
set -euo pipefail
case_name=$1 tools=$2 ladspa_dir=$3 lv2_dir=$4 build_dir=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export EQ_HOME=$work/store
export LADSPA_PATH=$ladspa_dir
# The system's LV2 vocabularies (lv2core and the rest) stay visible beside the bundle.
export LV2_PATH=$lv2_dir:/usr/lib/lv2
ladspa_file=$ladspa_dir/dizuvuzivaz_eq10.so
uri_prefix=urn:dizuvuzivaz:plugins:

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null || fail "$1 is missing (scripts/setup-machine installs it)"
}

# The samples of a file as 16-bit integers; sox turns float files holding
# k/32768 values back into exactly k.
samples() { sox -D "$1" -t raw -e signed-integer -b 16 -; }

same_samples() {  # expected actual what
  cmp -s <(samples "$1") <(samples "$2") || fail "$3: the output differs from eqhost's ($2 against $1)"
  echo "ok: $3"
}

# Levels every host gets: a preamp, boosts and cuts in low and high bands.
preamp=3
bands=(8 6 3 1 0 0 -2 4 5 -6)

prepare() {  # channels
  need sox
  "$tools/eqsignal" in.wav --kind both --seconds 1 --rate 44100 --channels "$1"
  local list
  list=$(IFS=,; echo "${bands[*]}")
  "$tools/eqctl" set --on --preamp "$preamp" --bands "$list"
  "$tools/eqhost" in.wav device.wav --arithmetic device 2>/dev/null
  "$tools/eqhost" in.wav clean.wav --arithmetic clean 2>/dev/null
}

# The control values in port order, for the hosts that take them so.
ladspa_controls() {  # device_arithmetic
  echo 1 "$preamp" "${bands[@]}" "$1" 0
}

# Following the store (which prepare set to the same levels) with every
# level control at 0: an offline host runs the whole second in far less than
# a poll period, so only a read at activate makes the output eqhost's from
# the first sample on.
ladspa_following() {  # device_arithmetic
  echo 1 0 0 0 0 0 0 0 0 0 0 0 "$1" 1
}

# symbol=value pairs for the LV2 hosts.
lv2_controls() {  # device_arithmetic separator
  local out="preamp=$preamp" band
  for band in 0 1 2 3 4 5 6 7 8 9; do out+="$2band$band=${bands[$band]}"; done
  echo "$out$2device_arithmetic=$1"
}

case $case_name in
  sox)
    for channels in 1 2; do
      prepare "$channels"
      label=eq10_mono
      [ "$channels" = 2 ] && label=eq10_stereo
      for arithmetic in device clean; do
        flag=0
        [ $arithmetic = device ] && flag=1
        # -D: no dither, which would change what the plugin gave.
        sox -D in.wav out.wav ladspa dizuvuzivaz_eq10 $label $(ladspa_controls $flag)
        same_samples $arithmetic.wav out.wav "sox ladspa $label, $arithmetic arithmetic"
        sox -D in.wav out.wav ladspa dizuvuzivaz_eq10 $label $(ladspa_following $flag)
        same_samples $arithmetic.wav out.wav "sox ladspa $label following the store, $arithmetic arithmetic"
      done
    done
    ;;
  applyplugin)
    need applyplugin
    prepare 2
    for arithmetic in device clean; do
      flag=0
      [ $arithmetic = device ] && flag=1
      applyplugin in.wav out.wav "$ladspa_file" eq10_stereo $(ladspa_controls $flag) >/dev/null
      same_samples $arithmetic.wav out.wav "applyplugin eq10_stereo, $arithmetic arithmetic"
    done
    ;;
  lv2apply)
    need lv2apply
    prepare 2
    # lv2apply writes in the input's format through libsndfile, which scales
    # floats by 32767 into 16 bits: the plugin's exact k/32768 values would
    # come out one step off. A float file in and out keeps them exact.
    sox in.wav -e floating-point -b 32 in-float.wav
    for arithmetic in device clean; do
      flag=0
      [ $arithmetic = device ] && flag=1
      controls=()
      for pair in $(lv2_controls $flag ' '); do controls+=(-c "${pair%%=*}" "${pair#*=}"); done
      lv2apply -i in-float.wav -o out.wav "${controls[@]}" ${uri_prefix}eq10_stereo
      same_samples $arithmetic.wav out.wav "lv2apply eq10_stereo, $arithmetic arithmetic"
    done
    ;;
  lv2-presets)
    need lv2info
    need lv2apply
    preset_values=${EQ_TEST_LV2_PRESET_VALUES:?the lilv preset reader is not named}
    "$tools/eqctl" presets | awk '$2 == "built-in" { print $1 }' | sort >eqctl-presets.txt
    # Every preset of eqctl's, and no other, in lv2info's listing and as lilv
    # loads it, for both plugins, with the same values.
    for plugin in eq10_mono eq10_stereo; do
      lv2info ${uri_prefix}$plugin >lv2.txt 2>lv2.err || fail "lv2info $plugin failed: $(cat lv2.err)"
      [ ! -s lv2.err ] || fail "lv2info $plugin warns: $(cat lv2.err)"
      awk '/^\tPresets:/ { listing = 1; next } listing && /^\t  +[^ ]/ { print $1; next } { listing = 0 }' \
        lv2.txt | sort >listed.txt
      diff eqctl-presets.txt listed.txt >/dev/null ||
        fail "$plugin: lv2info lists other presets than eqctl's: $(diff eqctl-presets.txt listed.txt | tr '\n' ' ')"
      "$preset_values" ${uri_prefix}$plugin >values-$plugin.txt || fail "lilv cannot load a preset of $plugin"
      cut -f1 values-$plugin.txt | sort | diff eqctl-presets.txt - >/dev/null ||
        fail "$plugin: lilv loads other presets than eqctl's"
    done
    cmp -s <(sort values-eq10_mono.txt) <(sort values-eq10_stereo.txt) ||
      fail "the mono and stereo plugins' presets differ"
    # Each preset's values, loaded as a host loads them, filter as the same
    # preset applied by eqctl does in eqhost.
    need sox
    "$tools/eqsignal" in.wav --kind both --seconds 0.25 --rate 44100 --channels 2
    sox in.wav -e floating-point -b 32 in-float.wav
    while IFS=$'\t' read -r label uri values; do
      "$tools/eqctl" preset "$label" >/dev/null
      "$tools/eqhost" in.wav expected.wav --arithmetic clean 2>/dev/null
      controls=()
      for pair in $values; do controls+=(-c "${pair%%=*}" "${pair#*=}"); done
      lv2apply -i in-float.wav -o out.wav "${controls[@]}" ${uri_prefix}eq10_stereo
      cmp -s <(samples expected.wav) <(samples out.wav) ||
        fail "preset $label ($uri): lv2apply with its values differs from eqctl preset $label in eqhost"
    done <values-eq10_stereo.txt
    echo "ok: $(wc -l <eqctl-presets.txt) presets listed by lv2info, loaded through lilv, each filtering as eqctl's"
    ;;
  ffmpeg-ladspa | ffmpeg-lv2)
    need ffmpeg
    prepare 2
    for arithmetic in device clean; do
      flag=0
      [ $arithmetic = device ] && flag=1
      for source in controls store; do
        if [ "$case_name" = ffmpeg-ladspa ]; then
          values=($(ladspa_controls $flag))
          [ $source = store ] && values=($(ladspa_following $flag))
          controls=""
          for i in "${!values[@]}"; do controls+="${controls:+|}c$i=${values[$i]}"; done
          filter="ladspa=file=dizuvuzivaz_eq10:plugin=eq10_stereo:controls=$controls"
        else
          # Colons in the URI are escaped twice: once for the filter's options,
          # once for the filter graph.
          uri=${uri_prefix//:/\\\\:}eq10_stereo
          controls=$(lv2_controls $flag '|')
          [ $source = store ] && controls="device_arithmetic=$flag|follow_store=1"
          filter="lv2=p=$uri:c=$controls"
        fi
        ffmpeg -nostdin -hide_banner -loglevel error -y -i in.wav -af "$filter" -c:a pcm_s16le out.wav
        same_samples $arithmetic.wav out.wav "$case_name eq10_stereo from the $source, $arithmetic arithmetic"
      done
    done
    ;;
  lv2info | analyseplugin)
    need lv2info
    need analyseplugin
    # The bands' centres as eqctl shows them for the 44100 Hz set.
    "$tools/eqctl" preset flat >/dev/null
    centres=($("$tools/eqctl" show | awk '$1 == "band" { print $3 }'))
    [ ${#centres[@]} = 10 ] || fail "eqctl show gives ${#centres[@]} band centres"
    # Both LV2 plugins, without a warning, with the ports of the LADSPA ones:
    # the same ranges and defaults, and the same names but for the bands,
    # which LV2 names by their centres ("60 Hz") where LADSPA keeps
    # "Band 0 (dB)" for the configurations that name it; the symbols as
    # before. Then LV2's own ten level outputs, 0 to 100.
    for plugin in eq10_mono eq10_stereo; do
      lv2info ${uri_prefix}$plugin >lv2.txt 2>lv2.err || fail "lv2info $plugin failed: $(cat lv2.err)"
      [ ! -s lv2.err ] || fail "lv2info $plugin warns: $(cat lv2.err)"
      analyseplugin -l "$ladspa_file" >/dev/null
      analyseplugin "$ladspa_file" $plugin >ladspa.txt 2>ladspa.err ||
        fail "analyseplugin $plugin failed: $(cat ladspa.err)"
      grep -q "Plugin Label: \"$plugin\"" ladspa.txt || fail "analyseplugin does not list $plugin"
      # name|minimum|maximum|default of every port, in index order, from each
      # listing (toggles as 0 to 1; audio ports have none of these).
      awk -F': *' '/^\tPort [0-9]+:/ { if (name != "") print name "|" min "|" max "|" def; name = min = max = def = "" }
        /^\t\tName:/ { name = $2 } /^\t\tMinimum:/ { min = $2 + 0 } /^\t\tMaximum:/ { max = $2 + 0 }
        /^\t\tDefault:/ { def = $2 + 0 }
        END { print name "|" min "|" max "|" def }' lv2.txt >lv2-ports.txt
      awk -F'"' '/^(Ports:)?\t"/ { rest = $3; min = max = def = ""
        if (match(rest, /-?[0-9.]+ to -?[0-9.]+/)) { split(substr(rest, RSTART, RLENGTH), r, " to "); min = r[1] + 0; max = r[2] + 0 }
        if (rest ~ /, toggled/) { min = 0; max = 1 }
        if (match(rest, /default -?[0-9.]+/)) def = substr(rest, RSTART + 8, RLENGTH - 8) + 0
        print $2 "|" min "|" max "|" def }' ladspa.txt >ladspa-ports.txt
      grep -c '^Band [0-9] (dB)|' ladspa-ports.txt | grep -qx 10 || fail "$plugin: the LADSPA band names changed"
      # What LV2 must show: LADSPA's ports with the bands named by their
      # centres, and the preamp's default of +6 dB, which LADSPA cannot name
      # (its preamp defaults to 0).
      renames=(-e 's/^\(Preamp (dB)|-16|16|\)0$/\16/')
      for band in 0 1 2 3 4 5 6 7 8 9; do renames+=(-e "s/^Band $band (dB)|/${centres[$band]} Hz|/"); done
      sed "${renames[@]}" ladspa-ports.txt >expected-ports.txt
      for band in 0 1 2 3 4 5 6 7 8 9; do echo "Level $band|0|100|0"; done >>expected-ports.txt
      diff expected-ports.txt lv2-ports.txt >/dev/null ||
        fail "$plugin: the LV2 ports differ from the LADSPA ones: $(diff expected-ports.txt lv2-ports.txt | tr '\n' ' ')"
      audio="in out"
      [ $plugin = eq10_stereo ] && audio="in_l in_r out_l out_r"
      symbols="enabled preamp band0 band1 band2 band3 band4 band5 band6 band7 band8 band9 device_arithmetic follow_store $audio"
      symbols+=" level0 level1 level2 level3 level4 level5 level6 level7 level8 level9"
      [ "$(awk '/^\t\tSymbol:/ { print $2 }' lv2.txt | tr '\n' ' ')" = "$symbols " ] ||
        fail "$plugin: the LV2 symbols changed: $(awk '/^\t\tSymbol:/ { print $2 }' lv2.txt | tr '\n' ' ')"
      # The levels are output controls, and the only ones.
      outputs=$(awk '/^\tPort [0-9]+:/ { control = output = 0 } /lv2core#ControlPort$/ { control = 1 }
        /lv2core#OutputPort$/ { output = 1 } /^\t\tSymbol:/ && control && output { printf "%s ", $2 }' lv2.txt)
      [ "$outputs" = "level0 level1 level2 level3 level4 level5 level6 level7 level8 level9 " ] ||
        fail "$plugin: the output controls are: $outputs"
      ports=$(wc -l <lv2-ports.txt)
      expected=26
      [ $plugin = eq10_stereo ] && expected=28
      [ "$ports" = $expected ] || fail "$plugin has $ports ports, not $expected"
      grep -q 'Default: *6.000000' lv2.txt || fail "$plugin: the LV2 preamp's default is not +6 dB"
      echo "ok: $plugin: $ports ports, the same ranges, defaults and symbols in both formats, the bands named ${centres[0]} Hz to ${centres[9]} Hz in LV2, ten level outputs"
    done
    ;;
  lv2_validate)
    need lv2_validate
    need sord_validate
    bundle=$lv2_dir/dizuvuzivaz-eq10.lv2
    # Standard error holds each error and warning, and the system's own
    # vocabulary files that it skips; standard output the count.
    lv2_validate "$bundle/manifest.ttl" "$bundle/eq10.ttl" "$bundle/presets.ttl" >validate.txt 2>validate.err ||
      fail "lv2_validate failed: $(cat validate.txt validate.err | tr '\n' ' ')"
    ! grep -qE '^(error|warning)' validate.err || fail "lv2_validate: $(tr '\n' ' ' <validate.err)"
    grep -q 'Found 0 errors' validate.txt || fail "lv2_validate said: $(tr '\n' ' ' <validate.txt)"
    echo "ok: lv2_validate finds no error in the bundle"
    ;;
  installed)
    need lv2ls
    need listplugins
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    # Where hosts look below a prefix: lib/ladspa and the library folder's lv2/.
    found=$(LADSPA_PATH=$work/prefix/lib/ladspa listplugins)
    for label in eq10_mono eq10_stereo; do
      grep -q "/$label)" <<<"$found" || fail "listplugins does not find the installed $label"
    done
    installed_lv2=$(echo "$work"/prefix/lib*/lv2 "$work"/prefix/lib/*/lv2 | tr ' ' ':')
    found=$(LV2_PATH=$installed_lv2 lv2ls)
    for plugin in eq10_mono eq10_stereo; do
      grep -qx "$uri_prefix$plugin" <<<"$found" || fail "lv2ls does not find the installed $plugin"
    done
    # The presets came along: the manifest names their file, which must be there.
    LV2_PATH=$installed_lv2:/usr/lib/lv2 lv2info ${uri_prefix}eq10_stereo >lv2.txt 2>lv2.err
    [ ! -s lv2.err ] || fail "lv2info of the installed plugin warns: $(cat lv2.err)"
    grep -qE '^[[:space:]]+bass-boost$' lv2.txt || fail "the installed plugin has no presets"
    echo "ok: cmake --install puts both formats where hosts find them"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
