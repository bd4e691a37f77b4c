#!/usr/bin/env python3
"""The equalizer side by side with sox and a peer plugin, on one machine, in one run.

Makes a 600 s stereo 44.1 kHz 16-bit file and times on it (user CPU and wall):
sox's chain of ten `equalizer` effects at the engine's centres, sox running the
float 10-band stereo LADSPA plugin Eq10X2 (Debian's caps) and our own stereo
LADSPA plugin in both arithmetics, sox's plain copy (the I/O floor), and eqhost with ten bands active in both arithmetics (and switched
off, its own I/O floor); then EQ_Process in memory on each filter path in both
arithmetics, from eq_bench's JSON. Prints ns per channel-sample and the ratios
against the targets, and writes compare.txt, compare.json, compare.svg and
compare.png into the output folder. bench/compare builds and sets up first.
"""

import argparse
import json
import math
import os
import platform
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
TARGET_SOX_RATIO = 25.0       # sox's equalizer work / fast device path, at least
TARGET_PEER_RATIO = 8.0       # the peer's work / fast device path, at least
TARGET_CLEAN_RATIO = 1.3      # clean / device on the fast path, at most
TARGET_FLATNESS = 1.5         # slowest / fastest from 256 to 65536 frames, at most
TARGET_SCALAR_NS = 22.0       # the portable scalar loop, at most
TARGET_EQHOST_RATIO = 1.5     # eqhost's wall time / sox's copy, at most

# Our LADSPA plugin, beside the peer in sox.
OUR_PLUGIN = "dizuvuzivaz_eq10.so"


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
    return {
        "wall": min(r[0] for r in runs),
        "user": min(r[1] for r in runs),
        "sys": min(r[2] for r in runs),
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
               "RunFiltersBlock)/",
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
    width, height = 900, 560
    left, right, top, bottom = 80, 250, 70, 60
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
               (left + plot_w / 2, height - 15))
    out.append('<text transform="translate(22 %.1f) rotate(-90)" text-anchor="middle">'
               'ns per channel-sample (log scale)</text>' % (top + plot_h / 2))

    for label, colour, ns in lines:
        y = y_of(ns)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-width="2" '
                   'stroke-dasharray="2 4"/>' % (left, y, left + plot_w, y, colour))
        out.append('<text x="%d" y="%.1f" fill="%s">%s: %.1f ns</text>' %
                   (left + plot_w + 10, y + 4, colour, escape(label), ns))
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
    # The series' legend sits below the lines' labels, at the plot's foot.
    legend_y = top + plot_h - 18 * len(series)
    for label, colour, dashed, _ in series:
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>' %
                   (left + plot_w + 10, legend_y, left + plot_w + 34, legend_y, colour,
                    ' stroke-dasharray="6 4"' if dashed else ""))
        out.append('<text x="%d" y="%d">%s</text>' %
                   (left + plot_w + 40, legend_y + 4, escape(label)))
        legend_y += 18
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
    ladspa_path = os.environ.get("LADSPA_PATH", "/usr/lib/ladspa:/usr/local/lib/ladspa")
    if not any(os.path.exists(os.path.join(d, "caps.so")) for d in ladspa_path.split(":")):
        fail("caps.so is not on LADSPA_PATH (%s); install Debian's caps" % ladspa_path)
    # Our plugin as built, ahead of any installed copy.
    plugin_dir = os.path.join(args.build, "plugins", "ladspa")
    if not os.path.exists(os.path.join(plugin_dir, OUR_PLUGIN)):
        fail("%s is not built in %s (bench/compare builds it)" % (OUR_PLUGIN, plugin_dir))
    ladspa_path = plugin_dir + ":" + ladspa_path

    os.makedirs(args.out, exist_ok=True)
    input_path = os.path.join(args.out, "input.wav")
    print("compare: making %d s of stereo pink noise at %d Hz" % (args.seconds, RATE), flush=True)
    subprocess.run([eqsignal, input_path, "--kind", "pink", "--seconds", str(args.seconds),
                    "--rate", str(RATE), "--channels", str(CHANNELS), "--level", "-20"],
                   check=True)
    samples = args.seconds * RATE * CHANNELS  # channel-samples

    home = tempfile.mkdtemp(prefix="eq-compare-")
    try:
        env = dict(os.environ, EQ_HOME=home, LADSPA_PATH=ladspa_path)
        bands = ",".join("%+d" % g for g in GAINS_DB)
        subprocess.run([eqctl, "set", "--on", "--preamp", "0", "--bands", bands], env=env,
                       check=True, stdout=subprocess.DEVNULL)

        out_path = os.path.join(args.out, "output.wav")
        # -D: no dither, which sox would add to effect output and not to a copy.
        chain = []
        for centre, gain in zip(CENTRES_HZ, GAINS_DB):
            chain += ["equalizer", str(centre), "1.41q", str(gain)]
        programs = [
            ("sox_copy", "sox, plain copy (the I/O floor)", [sox, "-D", input_path, out_path]),
            ("sox_equalizer", "sox, ten equalizer effects",
             [sox, "-D", input_path, out_path] + chain),
            ("sox_peer", "sox, LADSPA Eq10X2 (caps)",
             [sox, "-D", input_path, out_path, "ladspa", "caps.so", "Eq10X2"] +
             [str(g) for g in GAINS_DB]),
            # Preamp 0 dB like eqhost's settings; then the two arithmetics.
            ("sox_ours_clean", "sox, LADSPA eq10_stereo, clean",
             [sox, "-D", input_path, out_path, "ladspa", OUR_PLUGIN, "eq10_stereo", "1", "0"] +
             [str(g) for g in GAINS_DB] + ["0", "0"]),
            ("sox_ours_device", "sox, LADSPA eq10_stereo, device",
             [sox, "-D", input_path, out_path, "ladspa", OUR_PLUGIN, "eq10_stereo", "1", "0"] +
             [str(g) for g in GAINS_DB] + ["1", "0"]),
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

    copy = timings["sox_copy"]
    sox_work = per_sample(timings["sox_equalizer"]["user"] - copy["user"])
    peer_work = per_sample(timings["sox_peer"]["user"] - copy["user"])
    sox_work_wall = per_sample(timings["sox_equalizer"]["wall"] - copy["wall"])
    peer_work_wall = per_sample(timings["sox_peer"]["wall"] - copy["wall"])
    ours_work = {a: per_sample(timings["sox_ours_" + a]["user"] - copy["user"])
                 for a in ("clean", "device")}
    ours_work_wall = {a: per_sample(timings["sox_ours_" + a]["wall"] - copy["wall"])
                      for a in ("clean", "device")}

    say("CPU: %s (%s)%s" % (cpu_model(), ", ".join(cpu_flags()) or "no SIMD flags read",
                            "; load average %.2f at the end" % os.getloadavg()[0]))
    say("File: %d s, stereo, %d Hz, 16-bit: %d channel-samples; the least of %d runs" %
        (args.seconds, RATE, samples, args.repeats))
    say()
    say("%-40s %9s %9s %9s %14s" % ("Program", "wall s", "user s", "sys s", "user ns/ch-smp"))
    for key in ("sox_copy", "sox_equalizer", "sox_peer", "sox_ours_clean", "sox_ours_device",
                "eqhost_off", "eqhost_device", "eqhost_clean"):
        t = timings[key]
        say("%-40s %9.3f %9.3f %9.3f %14.2f" % (t["label"], t["wall"], t["user"], t["sys"],
                                               per_sample(t["user"])))
    say()
    say("Effect work (user CPU less the copy's), ns per channel-sample:")
    say("  sox's ten equalizers  %7.2f   (by wall time %.2f)" % (sox_work, sox_work_wall))
    say("  the peer, Eq10X2      %7.2f   (by wall time %.2f)" % (peer_work, peer_work_wall))
    for arithmetic in ("clean", "device"):
        say("  our plugin, %-9s %7.2f   (by wall time %.2f; the peer's work / ours %.2fx)" %
            (arithmetic, ours_work[arithmetic], ours_work_wall[arithmetic],
             peer_work / ours_work[arithmetic]))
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
    say("  the peer's work / ours           %6.1fx  (target >= %gx)  %s" %
        (peer_work / ours, TARGET_PEER_RATIO, verdict(peer_work / ours >= TARGET_PEER_RATIO)))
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
                   "sox_work_ns": sox_work, "peer_work_ns": peer_work,
                   "our_plugin_work_ns": ours_work, "benchmarks": rows,
                   "memory": memory}, f, indent=1)

    series = []
    for index, path in enumerate(paths):
        colour = COLOURS[index % len(COLOURS)]
        for clean, name in (("0", "device"), ("1", "clean")):
            points = sorted((int(r["frames"]), r["ns"])
                            for r in select(rows, "ProcessBlock", path=path, channels=2,
                                            bands=10, clean=clean))
            series.append(("%s, %s" % (path, name), colour, clean == "1", points))
    plot_lines = [("sox equalizers", "#555", sox_work), ("peer Eq10X2", "#e377c2", peer_work),
                  ("our plugin, clean", "#17becf", ours_work["clean"])]
    svg = svg_plot(series, plot_lines,
                   "EQ_Process, stereo, ten bands active: time per channel-sample",
                   "%s; sox and the peer: user CPU less sox's copy, %d s file" %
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
