#!/usr/bin/env python3
"""The equalizer side by side with its peers, on one machine, in one run.

Makes a 600 s stereo 44.1 kHz 16-bit file and times on it (user CPU and wall):
in sox, its chain of ten `equalizer` effects at the engine's centres, the float
10-band stereo LADSPA plugin Eq10X2 (Debian's caps), LSP's Parametric Equalizer
x16 Stereo in IIR mode with ten Bell filters at the same centres (Debian's
lsp-plugins-ladspa), our own stereo LADSPA plugin in both arithmetics,
ladspa-sdk's amp_stereo at unity gain (sox's own share of any LADSPA plugin)
and sox's plain copy (its I/O floor); in ffmpeg, its FFT equalizers
firequalizer and superequalizer, our LV2 plugin in both arithmetics and
ffmpeg's plain copy; and eqhost with ten bands active in both arithmetics (and
switched off, its own I/O floor). Then EQ_Process in memory on each filter path
in both arithmetics, and the plugin's run() in memory, from eq_bench's JSON.
Prints ns per channel-sample, which peer is fastest and the ratios against the
targets, and writes compare.txt, compare.json, compare.svg and compare.png into
the output folder. bench/compare builds and sets up first.
"""

import argparse
import json
import math
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Rate index 1 (44100 Hz): the engine's centres, and the gains every
# contender gets; all ten non-zero, so that every band is active.
CENTRES_HZ = [60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000]
GAINS_DB = [4, -3, 6, 2, -8, 5, 2, -6, 9, -2]
RATE = 44100
CHANNELS = 2

# The targets: ten bands active, stereo.
TARGET_SOX_RATIO = 20.0       # sox's equalizer work / fast device path, at least
TARGET_PEER_RATIO = 8.0       # Eq10X2's work / fast device path, at least
TARGET_LSP_RATIO = 5.0        # LSP's parametric work / fast device path, at least
TARGET_PLUGIN_LSP_RATIO = 1.8  # LSP's parametric work / our LADSPA plugin's in sox, at least
TARGET_CLEAN_RATIO = 1.3      # clean / device on the fast path, at most
TARGET_FLATNESS = 1.5         # slowest / fastest from 256 to 65536 frames, at most
TARGET_SCALAR_NS = 22.0       # the portable scalar loop, at most
TARGET_EQHOST_RATIO = 1.5     # eqhost's wall time / sox's copy, at most

# Our plugins, beside the peers: the LADSPA one in sox, the LV2 one in ffmpeg.
OUR_PLUGIN = "dizuvuzivaz_eq10.so"
OUR_LV2_URI = "urn:dizuvuzivaz:plugins:eq10_stereo"

# LSP's parametric equalizer: its shared object carries the package's version.
LSP_FILE_PREFIX = "lsp-plugins-ladspa"
LSP_LABEL_END = "/para_equalizer_x16_stereo"
LSP_BELL = 1          # "Filter type": Off, Bell, Hi-pass, Hi-shelf, ...
LSP_IIR = 0           # "Equalizer mode": IIR, FIR, FFT, SPM
LSP_FILTERS = 16
Q = 1.41              # every IIR contender's bandwidth at our centres

# superequalizer's own 18 fixed bands (Hz); each gets the gain of the nearest
# of our centres.
SUPEREQUALIZER_BANDS_HZ = [65, 92, 131, 185, 262, 370, 523, 740, 1047, 1480, 2093, 2960,
                           4186, 5920, 8372, 11840, 16744, 20000]


def fail(message):
    print("compare: " + message, file=sys.stderr)
    sys.exit(1)


def run_timed(command, env=None):
    """Runs a command once; returns (wall s, user s, sys s). Fails on a non-zero exit."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    # wait4 gives this child's own resource use, not that of every child so far.
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        fail("%s failed (%d):\n%s" % (" ".join(command), process.returncode, errors))
    return wall, usage.ru_utime, usage.ru_stime


def time_least(command, repeats, output, env=None):
    """The least wall, user and sys time of `repeats` runs (other work on a shared
    machine only adds time), the output removed after each."""
    runs = []
    for _ in range(repeats):
        runs.append(run_timed(command, env))
        if os.path.exists(output):
            os.remove(output)
    # The kernel splits a run's CPU time into user and system time by sampling
    # at its tick; their sum is exact.
    return {
        "wall": min(r[0] for r in runs),
        "user": min(r[1] for r in runs),
        "sys": min(r[2] for r in runs),
        "cpu": min(r[1] + r[2] for r in runs),
        "runs": [list(r) for r in runs],
    }


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    return [f for f in ("sse4_1", "avx2", "avx512f") if f in flags]
    except OSError:
        pass
    return []


def find_ladspa(ladspa_path, predicate):
    """The first file on LADSPA_PATH whose name satisfies predicate, or None."""
    for folder in ladspa_path.split(":"):
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if predicate(name):
                    return os.path.join(folder, name)
    return None


def ladspa_control_ports(plugin_file, label):
    """[(name, default)] of every control port in port order, as analyseplugin
    shows them. sox takes a value for each, outputs included."""
    result = subprocess.run(["analyseplugin", plugin_file, label], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail("analyseplugin %s %s failed:\n%s" % (plugin_file, label, result.stderr))
    ports = []
    for line in result.stdout.splitlines():
        match = re.match(r'\s*(?:Ports:)?\s*"([^"]+)" (?:input|output), control(.*)', line)
        if match:
            default = re.search(r"default (-?[0-9.]+(?:e[-+]?[0-9]+)?)", match.group(2))
            ports.append((match.group(1), float(default.group(1)) if default else 0.0))
    return ports


def lsp_arguments(plugin_file, label):
    """sox's control values for LSP's parametric equalizer: IIR, ten Bell
    filters at our centres with our gains and Q, the other six off, every
    other control at its default. Fails on a port it does not find, so that a
    renamed port cannot leave a filter at its default unnoticed."""
    wanted = {"Equalizer mode": LSP_IIR, "Bypass": 0}
    for index in range(LSP_FILTERS):
        active = index < len(CENTRES_HZ)
        wanted["Filter type %d" % index] = LSP_BELL if active else 0
        if active:
            wanted["Filter mode %d" % index] = 0     # RLC, bilinear transform
            wanted["Filter slope %d" % index] = 0    # x1: one section
            wanted["Frequency %d (Hz)" % index] = CENTRES_HZ[index]
            wanted["Gain %d (G)" % index] = 10 ** (GAINS_DB[index] / 20)
            wanted["Quality factor %d" % index] = Q
    ports = ladspa_control_ports(plugin_file, label)
    missing = set(wanted) - {name for name, _ in ports}
    if missing:
        fail("%s has no port %s" % (label, ", ".join(sorted(missing))))
    return ["%g" % wanted.get(name, default) for name, default in ports]


def parse_name(name):
    """'ProcessBlock/path:default/channels:2/...' -> ('ProcessBlock', {'path': 'default', ...})."""
    parts = name.split("/")
    fields = {}
    for part in parts[1:]:
        if ":" in part:
            key, value = part.split(":", 1)
            fields[key] = value
    return parts[0], fields


def run_benchmarks(eq_bench, out, min_time, repeats):
    """Runs eq_bench's EQ_Process and filter-bank figures; returns (rows, context)."""
    json_path = os.path.join(out, "bench.json")
    command = [eq_bench,
               "--benchmark_filter=^(ProcessBlock|ProcessBlockAfterChange|ProcessEmptyBlock|"
               "RunFiltersBlock)/|^PluginRun/channels:2/clean:./frames:1024/in_place:0$|"
               "^PluginSampleConversion/channels:2$",
               "--benchmark_min_time=%g" % min_time,
               "--benchmark_repetitions=%d" % repeats,
               "--benchmark_out=" + json_path, "--benchmark_out_format=json"]
    print("compare: running eq_bench (%d repetitions of each figure)" % repeats, flush=True)
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        fail("eq_bench failed:\n" + result.stderr.decode(errors="replace"))
    with open(json_path) as f:
        data = json.load(f)
    # The least of each figure's repetitions, as for the programs.
    least = {}
    for entry in data["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
        name = entry["run_name"]
        call_ns = entry["cpu_time"] * scale
        ns = entry["per_channel_sample"] * 1e9 if "per_channel_sample" in entry else None
        if name not in least or call_ns < least[name][0]:
            least[name] = (call_ns, ns)
    rows = []
    for name, (call_ns, ns) in least.items():
        family, fields = parse_name(name)
        row = {"family": family, **fields, "call_ns": call_ns}
        if ns is not None:
            row["ns"] = ns
        rows.append(row)
    return rows, data.get("context", {})


def select(rows, family, **fields):
    found = [r for r in rows if r["family"] == family and
             all(r.get(k) == str(v) for k, v in fields.items())]
    return found


def one(rows, family, **fields):
    found = select(rows, family, **fields)
    return found[0]["ns"] if found else None


# ---- the plot -------------------------------------------------------------

COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"]


def svg_plot(series, lines, title, subtitle):
    """series: [(label, colour, dashed, [(frames, ns)])]; lines: [(label, colour, ns)]."""
    # The series' legend goes below the plot, three to a row.
    legend_rows = (len(series) + 2) // 3
    width, height = 900, 560 + 18 * legend_rows
    left, right, top, bottom = 80, 250, 70, 60 + 18 * legend_rows
    plot_w, plot_h = width - left - right, height - top - bottom
    values = [ns for _, _, _, points in series for _, ns in points] + [ns for _, _, ns in lines]
    values = [v for v in values if v and v > 0]
    low = 10 ** math.floor(math.log10(min(values) * 0.8))
    high = 10 ** math.ceil(math.log10(max(values) * 1.25))
    x_low, x_high = math.log2(64), math.log2(65536)

    def x_of(frames):
        return left + (math.log2(frames) - x_low) / (x_high - x_low) * plot_w

    def y_of(ns):
        return top + (1 - (math.log10(ns) - math.log10(low)) /
                      (math.log10(high) - math.log10(low))) * plot_h

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="DejaVu Sans, sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="28" font-size="16" font-weight="bold">%s</text>' % (left, escape(title)),
           '<text x="%d" y="48" fill="#444">%s</text>' % (left, escape(subtitle))]
    # Grid: 1, 2, 5 per decade on y; every power of two on x.
    decade = low
    while decade <= high * 1.001:
        for step in (1, 2, 5):
            value = decade * step
            if low <= value <= high * 1.001:
                y = y_of(value)
                out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s"/>' %
                           (left, y, left + plot_w, y, "#ccc" if step == 1 else "#eee"))
                out.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' %
                           (left - 6, y + 4, value))
        decade *= 10
    frames = 64
    while frames <= 65536:
        x = x_of(frames)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#eee"/>' %
                   (x, top, x, top + plot_h))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' %
                   (x, top + plot_h + 18, frames))
        frames *= 2
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>' %
               (left, top, plot_w, plot_h))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">frames per EQ_Process block</text>' %
               (left + plot_w / 2, top + plot_h + 40))
    out.append('<text transform="translate(22 %.1f) rotate(-90)" text-anchor="middle">'
               'ns per channel-sample (log scale)</text>' % (top + plot_h / 2))

    # Lines close together keep their labels apart, top to bottom.
    lines = sorted((line for line in lines if line[2] and line[2] > 0), key=lambda l: -l[2])
    label_y = top - 14
    for label, colour, ns in lines:
        y = y_of(ns)
        label_y = max(y + 4, label_y + 14)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-width="2" '
                   'stroke-dasharray="2 4"/>' % (left, y, left + plot_w, y, colour))
        out.append('<text x="%d" y="%.1f" fill="%s">%s: %.1f ns</text>' %
                   (left + plot_w + 10, label_y, colour, escape(label), ns))
    for label, colour, dashed, points in series:
        if not points:
            continue
        path = " ".join("%s%.1f %.1f" % ("M" if i == 0 else "L", x_of(f), y_of(ns))
                        for i, (f, ns) in enumerate(points))
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"%s/>' %
                   (path, colour, ' stroke-dasharray="6 4"' if dashed else ""))
        for f, ns in points:
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' %
                       (x_of(f), y_of(ns), colour))
    for index, (label, colour, dashed, _) in enumerate(series):
        x = left + (index % 3) * 240
        y = top + plot_h + 62 + 18 * (index // 3)
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>' %
                   (x, y, x + 24, y, colour, ' stroke-dasharray="6 4"' if dashed else ""))
        out.append('<text x="%d" y="%d">%s</text>' % (x + 30, y + 4, escape(label)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# ---- the run --------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the default preset's build folder")
    parser.add_argument("--out", required=True, help="folder for the files and the report")
    parser.add_argument("--seconds", type=int, default=600, help="length of the test file")
    parser.add_argument("--repeats", type=int, default=5,
                        help="runs of each program and repetitions of each figure; the least counts")
    parser.add_argument("--min-time", type=float, default=0.1,
                        help="eq_bench's --benchmark_min_time per figure")
    args = parser.parse_args()

    tools = os.path.join(args.build, "tools")
    eqhost, eqsignal, eqctl = (os.path.join(tools, n) for n in ("eqhost", "eqsignal", "eqctl"))
    eq_bench = os.path.join(args.build, "bench", "eq_bench")
    for program in (eqhost, eqsignal, eqctl, eq_bench):
        if not os.access(program, os.X_OK):
            fail(program + " is not built (bench/compare builds it)")
    sox = shutil.which("sox") or fail("sox is not installed (bench/compare installs it)")
    ffmpeg = shutil.which("ffmpeg") or fail("ffmpeg is not installed (bench/compare installs it)")
    ladspa_path = os.environ.get("LADSPA_PATH", "/usr/lib/ladspa:/usr/local/lib/ladspa")
    for peer, package in (("caps.so", "caps"), ("amp.so", "ladspa-sdk")):
        if find_ladspa(ladspa_path, lambda name, peer=peer: name == peer) is None:
            fail("%s is not on LADSPA_PATH (%s); install Debian's %s" % (peer, ladspa_path, package))
    lsp_file = find_ladspa(ladspa_path, lambda name: name.startswith(LSP_FILE_PREFIX) and
                           name.endswith(".so"))
    if lsp_file is None:
        fail("LSP's LADSPA plugins are not on LADSPA_PATH (%s); install Debian's "
             "lsp-plugins-ladspa" % ladspa_path)
    labels = subprocess.run(["analyseplugin", "-l", lsp_file], stdout=subprocess.PIPE,
                            text=True).stdout.split()
    lsp_label = next((l for l in labels if l.endswith(LSP_LABEL_END)), None) or \
        fail("%s has no plugin labelled ...%s" % (lsp_file, LSP_LABEL_END))
    # Our plugins as built, ahead of any installed copy.
    plugin_dir = os.path.join(args.build, "plugins", "ladspa")
    if not os.path.exists(os.path.join(plugin_dir, OUR_PLUGIN)):
        fail("%s is not built in %s (bench/compare builds it)" % (OUR_PLUGIN, plugin_dir))
    ladspa_path = plugin_dir + ":" + ladspa_path
    # lilv takes only absolute folders.
    lv2_dir = os.path.abspath(os.path.join(args.build, "plugins", "lv2"))
    if not os.path.isdir(lv2_dir):
        fail("the LV2 bundle is not built in %s (bench/compare builds it)" % lv2_dir)
    lv2_path = ":".join([lv2_dir] + [p for p in os.environ.get("LV2_PATH", "").split(":") if p])

    os.makedirs(args.out, exist_ok=True)
    input_path = os.path.join(args.out, "input.wav")
    print("compare: making %d s of stereo pink noise at %d Hz" % (args.seconds, RATE), flush=True)
    subprocess.run([eqsignal, input_path, "--kind", "pink", "--seconds", str(args.seconds),
                    "--rate", str(RATE), "--channels", str(CHANNELS), "--level", "-20"],
                   check=True)
    samples = args.seconds * RATE * CHANNELS  # channel-samples

    home = tempfile.mkdtemp(prefix="eq-compare-")
    try:
        env = dict(os.environ, EQ_HOME=home, LADSPA_PATH=ladspa_path, LV2_PATH=lv2_path)
        bands = ",".join("%+d" % g for g in GAINS_DB)
        subprocess.run([eqctl, "set", "--on", "--preamp", "0", "--bands", bands], env=env,
                       check=True, stdout=subprocess.DEVNULL)

        out_path = os.path.join(args.out, "output.wav")
        # -D: no dither, which sox would add to effect output and not to a copy.
        sox_run = [sox, "-D", input_path, out_path]
        ffmpeg_run = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                      "-i", input_path]
        ffmpeg_out = ["-c:a", "pcm_s16le", out_path]
        chain = []
        for centre, gain in zip(CENTRES_HZ, GAINS_DB):
            chain += ["equalizer", str(centre), "%gq" % Q, str(gain)]
        # Preamp 0 dB like eqhost's settings; then the two arithmetics.
        ours = {a: ["1", "0"] + [str(g) for g in GAINS_DB] + [flag, "0"]
                for a, flag in (("clean", "0"), ("device", "1"))}
        # In a filter graph the URI's colons are escaped for the option and
        # again for the graph.
        uri = OUR_LV2_URI.replace(":", "\\\\:")
        lv2 = {a: "lv2=p=%s:c=%s" % (uri, "|".join(
            ["enabled=1", "preamp=0"] + ["band%d=%d" % (i, g) for i, g in enumerate(GAINS_DB)] +
            ["device_arithmetic=%s" % flag, "follow_store=0"]))
            for a, flag in (("clean", "0"), ("device", "1"))}
        firequalizer = "firequalizer=gain_entry='%s'" % ";".join(
            "entry(%d,%d)" % (c, g) for c, g in zip(CENTRES_HZ, GAINS_DB))
        nearest = [min(range(len(CENTRES_HZ)), key=lambda i: abs(math.log(CENTRES_HZ[i] / f)))
                   for f in SUPEREQUALIZER_BANDS_HZ]
        superequalizer = "superequalizer=" + ":".join(
            "%db=%.4f" % (band + 1, 10 ** (GAINS_DB[i] / 20)) for band, i in enumerate(nearest))
        programs = [
            ("sox_copy", "sox, plain copy (its I/O floor)", sox_run),
            ("sox_amp", "sox, LADSPA amp_stereo at unity gain", sox_run +
             ["ladspa", "amp.so", "amp_stereo", "1"]),
            ("sox_equalizer", "sox, ten equalizer effects", sox_run + chain),
            ("sox_peer", "sox, LADSPA Eq10X2 (caps)", sox_run +
             ["ladspa", "caps.so", "Eq10X2"] + [str(g) for g in GAINS_DB]),
            ("sox_lsp", "sox, LADSPA LSP parametric x16, IIR", sox_run +
             ["ladspa", lsp_file, lsp_label] + lsp_arguments(lsp_file, lsp_label)),
            ("sox_ours_clean", "sox, LADSPA eq10_stereo, clean", sox_run +
             ["ladspa", OUR_PLUGIN, "eq10_stereo"] + ours["clean"]),
            ("sox_ours_device", "sox, LADSPA eq10_stereo, device", sox_run +
             ["ladspa", OUR_PLUGIN, "eq10_stereo"] + ours["device"]),
            ("ffmpeg_copy", "ffmpeg, plain copy (its I/O floor)", ffmpeg_run + ffmpeg_out),
            # The conversion to planar floats and back that every float filter has.
            ("ffmpeg_float", "ffmpeg, through planar floats", ffmpeg_run +
             ["-af", "aformat=sample_fmts=fltp"] + ffmpeg_out),
            ("ffmpeg_firequalizer", "ffmpeg, firequalizer (FFT)", ffmpeg_run +
             ["-af", firequalizer] + ffmpeg_out),
            ("ffmpeg_superequalizer", "ffmpeg, superequalizer (FFT)", ffmpeg_run +
             ["-af", superequalizer] + ffmpeg_out),
            ("ffmpeg_ours_clean", "ffmpeg, LV2 eq10_stereo, clean", ffmpeg_run +
             ["-af", lv2["clean"]] + ffmpeg_out),
            ("ffmpeg_ours_device", "ffmpeg, LV2 eq10_stereo, device", ffmpeg_run +
             ["-af", lv2["device"]] + ffmpeg_out),
            ("eqhost_device", "eqhost, device arithmetic",
             [eqhost, input_path, out_path, "--arithmetic", "device"]),
            ("eqhost_clean", "eqhost, clean arithmetic",
             [eqhost, input_path, out_path, "--arithmetic", "clean"]),
        ]
        timings = {}
        for key, label, command in programs:
            print("compare: timing %s" % label, flush=True)
            timings[key] = time_least(command, args.repeats, out_path, env)
            timings[key]["label"] = label
        subprocess.run([eqctl, "set", "--off"], env=env, check=True, stdout=subprocess.DEVNULL)
        print("compare: timing eqhost, switched off", flush=True)
        timings["eqhost_off"] = time_least([eqhost, input_path, out_path], args.repeats,
                                            out_path, env)
        timings["eqhost_off"]["label"] = "eqhost, switched off (its I/O floor)"
    finally:
        shutil.rmtree(home, ignore_errors=True)
    os.remove(input_path)

    rows, context = run_benchmarks(eq_bench, args.out, args.min_time, args.repeats)
    report(args, timings, rows, context, samples)


def report(args, timings, rows, context, samples):
    lines = []

    def say(text=""):
        lines.append(text)

    def per_sample(seconds):
        return seconds / samples * 1e9

    # Each contender's work: its user CPU (and wall time) less its host's plain copy.
    contenders = [
        # key, host, what, kind, ours
        ("sox_equalizer", "sox", "ten equalizer effects", "IIR", False),
        ("sox_peer", "sox", "Eq10X2 (caps), LADSPA", "IIR", False),
        ("sox_lsp", "sox", "LSP Parametric x16, ten Bells, LADSPA", "IIR", False),
        ("ffmpeg_firequalizer", "ffmpeg", "firequalizer", "FFT (FIR, latency)", False),
        ("ffmpeg_superequalizer", "ffmpeg", "superequalizer", "FFT", False),
        ("sox_ours_clean", "sox", "ours, LADSPA, clean", "IIR", True),
        ("sox_ours_device", "sox", "ours, LADSPA, device", "IIR", True),
        ("ffmpeg_ours_clean", "ffmpeg", "ours, LV2, clean", "IIR", True),
        ("ffmpeg_ours_device", "ffmpeg", "ours, LV2, device", "IIR", True),
        ("sox_amp", "sox", "amp_stereo at unity: sox's own share", "-", False),
        ("ffmpeg_float", "ffmpeg", "planar floats and back: its own share", "-", False),
    ]
    # Not equalizers: what each host spends on any float plugin or filter.
    shares = ("sox_amp", "ffmpeg_float")
    work, work_cpu, work_wall = {}, {}, {}
    for key, host, _, _, _ in contenders:
        copy = timings[host + "_copy"]
        work[key] = per_sample(timings[key]["user"] - copy["user"])
        work_cpu[key] = per_sample(timings[key]["cpu"] - copy["cpu"])
        work_wall[key] = per_sample(timings[key]["wall"] - copy["wall"])
    copy = timings["sox_copy"]
    sox_work, peer_work, lsp_work = work["sox_equalizer"], work["sox_peer"], work["sox_lsp"]
    ours_work = {a: work["sox_ours_" + a] for a in ("clean", "device")}
    plugin_run = {a: one(rows, "PluginRun", channels=2, clean=c, frames=1024, in_place=0)
                  for a, c in (("clean", 1), ("device", 0))}
    conversion = one(rows, "PluginSampleConversion", channels=2)

    say("CPU: %s (%s)%s" % (cpu_model(), ", ".join(cpu_flags()) or "no SIMD flags read",
                            "; load average %.2f at the end" % os.getloadavg()[0]))
    say("File: %d s, stereo, %d Hz, 16-bit: %d channel-samples; the least of %d runs" %
        (args.seconds, RATE, samples, args.repeats))
    say()
    say("%-40s %9s %9s %9s %14s" % ("Program", "wall s", "user s", "sys s", "user ns/ch-smp"))
    for key in ("sox_copy", "sox_amp", "sox_equalizer", "sox_peer", "sox_lsp", "sox_ours_clean",
                "sox_ours_device", "ffmpeg_copy", "ffmpeg_float", "ffmpeg_firequalizer",
                "ffmpeg_superequalizer", "ffmpeg_ours_clean", "ffmpeg_ours_device", "eqhost_off",
                "eqhost_device", "eqhost_clean"):
        t = timings[key]
        say("%-40s %9.3f %9.3f %9.3f %14.2f" % (t["label"], t["wall"], t["user"], t["sys"],
                                               per_sample(t["user"])))
    say()
    say("Effect work: user CPU less the host's plain copy (and the same of user and system CPU,")
    say("and of wall time), ns per channel-sample, fastest first; ten bands at our centres with")
    say("the same gains, then each host's own share of any float plugin or filter:")
    say("  %-6s %-39s %-18s %8s %8s %8s" % ("host", "equalizer", "kind", "user", "user+sys",
                                           "wall"))
    ranked = sorted((c for c in contenders if c[0] not in shares), key=lambda c: work[c[0]])
    for key, host, what, kind, _ in ranked + [c for c in contenders if c[0] in shares]:
        say("  %-6s %-39s %-18s %8.2f %8.2f %8.2f" % (host, what, kind, work[key], work_cpu[key],
                                                     work_wall[key]))
    peers = [c for c in contenders if not c[4] and c[0] not in shares]
    fastest = min(peers, key=lambda c: work[c[0]])
    fastest_iir = min((c for c in peers if c[3] == "IIR"), key=lambda c: work[c[0]])
    say("Fastest peer: %s %s, %s: %.2f ns; fastest IIR peer: %s %s: %.2f ns" %
        (fastest[1], fastest[2], fastest[3], work[fastest[0]], fastest_iir[1], fastest_iir[2],
         work[fastest_iir[0]]))
    for arithmetic in ("clean", "device"):
        say("Our plugin, %s: in sox %.2f ns (sox's own share %.2f), in ffmpeg %.2f ns "
            "(ffmpeg's own share %.2f); its run() in memory, 1024 frames, %s ns, of which the "
            "sample conversion %s" %
            (arithmetic, ours_work[arithmetic], work["sox_amp"],
             work["ffmpeg_ours_" + arithmetic], work["ffmpeg_float"],
             "%.2f" % plugin_run[arithmetic] if plugin_run[arithmetic] else "-",
             "%.2f" % conversion if conversion else "-"))
    say()

    paths = sorted({r["path"] for r in rows if "path" in r})
    say("EQ_Process in memory, stereo, ten bands, ns per channel-sample (least of the repetitions):")
    say("%-12s %-7s %8s %8s %8s %8s %8s" % ("path", "arith", "64", "256", "1024", "16384",
                                           "65536"))
    for path in paths:
        for clean, name in (("0", "device"), ("1", "clean")):
            figures = [one(rows, "ProcessBlock", path=path, channels=2, bands=10, clean=clean,
                           frames=f) for f in (64, 256, 1024, 16384, 65536)]
            say("%-12s %-7s " % (path, name) +
                " ".join("%8.2f" % f if f is not None else "%8s" % "-" for f in figures))
    say()
    say("EQ_Process in memory at 1024 frames, ns per channel-sample (least of the repetitions):")
    say("%-12s %-7s %9s %9s %9s %9s %9s" % ("path", "arith", "1ch 10b", "2ch 10b", "8ch 10b",
                                            "2ch 5b", "2ch 0b"))
    for path in paths:
        for clean, name in (("0", "device"), ("1", "clean")):
            figures = [one(rows, "ProcessBlock", path=path, channels=c, bands=b, clean=clean,
                           frames=1024) for c, b in ((1, 10), (2, 10), (8, 10), (2, 5), (2, 0))]
            say("%-12s %-7s " % (path, name) +
                " ".join("%9.2f" % f if f is not None else "%9s" % "-" for f in figures))
    say()
    for path in paths:
        empty = select(rows, "ProcessEmptyBlock", path=path, enabled=1)
        change = [one(rows, "ProcessBlockAfterChange", path=path, channels=2, bands=10,
                      clean=c, frames=1024) for c in ("0", "1")]
        steady = one(rows, "ProcessBlock", path=path, channels=2, bands=10, clean=0, frames=1024)
        if empty:
            say("%s: empty block (the call's fixed cost) %.0f ns per call" %
                (path, empty[0]["call_ns"]))
        if change[0] is not None and steady is not None:
            say("%s: block of 1024 frames right after a settings change: %.2f ns (device), "
                "%.2f ns (clean) per channel-sample; +%.1f us per change (device)" %
                (path, change[0], change[1] or float("nan"),
                 (change[0] - steady) * 2048 / 1000))
    say()
    memory = {k[len("bytes "):]: v for k, v in context.items() if k.startswith("bytes ")}
    if memory:
        say("Static memory (bytes, this build): " +
            ", ".join("%s %s" % (k, v) for k, v in sorted(memory.items())))
        say()

    # The fast path is the fastest one this machine runs, by the stereo figure.
    def device(path, channels=2, bands=10, frames=1024):
        return one(rows, "ProcessBlock", path=path, channels=channels, bands=bands, clean=0,
                   frames=frames)

    fast = min(paths, key=lambda p: device(p) or float("inf"))
    ours = device(fast)
    ours_clean = one(rows, "ProcessBlock", path=fast, channels=2, bands=10, clean=1, frames=1024)
    sweep = [device(fast, frames=f) for f in (256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                              65536)]
    sweep = [s for s in sweep if s is not None]
    eight = device(fast, channels=8)
    b0, b5, b10 = device(fast, bands=0), device(fast, bands=5), device(fast, bands=10)
    eqhost_ratio = timings["eqhost_device"]["wall"] / copy["wall"]

    def verdict(ok):
        return "met" if ok else "NOT met"

    say("Targets (ten bands, stereo, 1024 frames, on the fastest path here: %s):" % fast)
    say("  sox's equalizer work / ours      %6.1fx  (target >= %gx)  %s" %
        (sox_work / ours, TARGET_SOX_RATIO, verdict(sox_work / ours >= TARGET_SOX_RATIO)))
    say("  Eq10X2's work / ours             %6.1fx  (target >= %gx)  %s" %
        (peer_work / ours, TARGET_PEER_RATIO, verdict(peer_work / ours >= TARGET_PEER_RATIO)))
    say("  LSP parametric's work / ours     %6.1fx  (target >= %gx)  %s" %
        (lsp_work / ours, TARGET_LSP_RATIO, verdict(lsp_work / ours >= TARGET_LSP_RATIO)))
    for arithmetic in ("clean", "device"):
        ratio = lsp_work / ours_work[arithmetic]
        say("  LSP's work / our LADSPA, %-6s %6.2fx  (target >= %gx)  %s" %
            (arithmetic, ratio, TARGET_PLUGIN_LSP_RATIO, verdict(ratio >= TARGET_PLUGIN_LSP_RATIO)))
    say("  clean / device                   %6.2fx  (target <= %gx)  %s" %
        (ours_clean / ours, TARGET_CLEAN_RATIO, verdict(ours_clean / ours <= TARGET_CLEAN_RATIO)))
    say("  8 channels / stereo              %6.2fx  (target <= 1)     %s" %
        (eight / ours, verdict(eight <= ours)))
    say("  slowest / fastest, 256..65536    %6.2fx  (target <= %gx)  %s" %
        (max(sweep) / min(sweep), TARGET_FLATNESS,
         verdict(max(sweep) / min(sweep) <= TARGET_FLATNESS)))
    say("  per band, 10 bands vs 5 (from 0) %6.2fx  (1.00 is linear)" %
        (((b10 - b0) / 10) / ((b5 - b0) / 5)))
    say("  eqhost wall / sox copy wall      %6.2fx  (target <= %gx)  %s" %
        (eqhost_ratio, TARGET_EQHOST_RATIO, verdict(eqhost_ratio <= TARGET_EQHOST_RATIO)))
    for path in paths:
        if path in ("default", "portable"):
            figure = device(path)
            say("  %-8s scalar loop            %6.2f ns (target <= %g ns)  %s" %
                (path, figure, TARGET_SCALAR_NS, verdict(figure <= TARGET_SCALAR_NS)))

    text = "\n".join(lines) + "\n"
    print()
    print(text, end="")
    with open(os.path.join(args.out, "compare.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "compare.json"), "w") as f:
        json.dump({"cpu": cpu_model(), "seconds": args.seconds, "timings": timings,
                   "work_ns": work, "work_cpu_ns": work_cpu, "work_wall_ns": work_wall,
                   "fastest_peer": fastest[0], "fastest_iir_peer": fastest_iir[0],
                   "benchmarks": rows, "memory": memory}, f, indent=1)

    series = []
    for index, path in enumerate(paths):
        colour = COLOURS[index % len(COLOURS)]
        for clean, name in (("0", "device"), ("1", "clean")):
            points = sorted((int(r["frames"]), r["ns"])
                            for r in select(rows, "ProcessBlock", path=path, channels=2,
                                            bands=10, clean=clean))
            series.append(("%s, %s" % (path, name), colour, clean == "1", points))
    plot_lines = [("sox equalizers", "#555", sox_work), ("Eq10X2", "#e377c2", peer_work),
                  ("LSP parametric", "#bcbd22", lsp_work),
                  ("firequalizer (FFT)", "#7f7f7f", work["ffmpeg_firequalizer"]),
                  ("superequalizer (FFT)", "#c49c94", work["ffmpeg_superequalizer"]),
                  ("our LADSPA, clean", "#17becf", ours_work["clean"]),
                  ("our LV2, clean", "#aec7e8", work["ffmpeg_ours_clean"])]
    svg = svg_plot(series, plot_lines,
                   "EQ_Process, stereo, ten bands active: time per channel-sample",
                   "%s; the programs: user CPU less their host's copy, %d s file" %
                   (cpu_model(), args.seconds))
    svg_path = os.path.join(args.out, "compare.svg")
    with open(svg_path, "w") as f:
        f.write(svg)
    png_path = os.path.join(args.out, "compare.png")
    if shutil.which("rsvg-convert"):
        subprocess.run(["rsvg-convert", "-o", png_path, svg_path], check=True)
        print("compare: wrote %s and %s" % (svg_path, png_path))
    else:
        print("compare: wrote %s (no rsvg-convert for the PNG)" % svg_path)


if __name__ == "__main__":
    main()
