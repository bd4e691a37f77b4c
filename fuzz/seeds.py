#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: a few small inputs
per target that reach its interesting paths at once, so that a short run
fuzzes from there. Run it again after changing a target's input layout:
    python3 fuzz/seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(enabled=1, preamp=0, bands=(0,) * 10, reserved=0, clamp=0):
    return struct.pack("<14i", enabled, preamp, *bands, reserved, clamp)


def tone(frames, channels, step=997, height=9000):
    return [((i * step) % (2 * height)) - height for i in range(frames * channels)]


class Provider:
    """Builds an input for libFuzzer's FuzzedDataProvider: byte blocks are
    taken from the front; integers from the back, the last byte first, each
    integer's most significant byte first and only as many bytes as its
    range needs."""

    def __init__(self):
        self.front = b""
        self.taken = []  # the integers' bytes, in the order they are taken

    def integer(self, value, low, high, width):
        span = high - low
        count = 0
        while count < width and (span >> (8 * count)) > 0:
            count += 1
        value -= low
        self.taken += [(value >> (8 * i)) & 0xFF for i in reversed(range(count))]
        return self

    def block(self, data):
        self.front += data
        return self

    def data(self):
        return self.front + bytes(reversed(self.taken))


class Session:
    """An engine_session_fuzz input, call by call."""

    def __init__(self, clean):
        self.provider = Provider()
        self.provider.integer(1 if clean else 0, 0, 255, 1)

    def call(self, number):
        return self.provider.integer(number, 0, 5, 4)

    def open(self, record_index=0):
        self.call(0).integer(record_index, 0, 1, 4)
        return self

    def close(self, record_index=0):
        self.call(1).integer(record_index, 0, 1, 4)
        return self

    def store(self, value):
        self.call(2).integer(1, 0, 7, 4).integer(len(value), 0, 60, 8).block(value)
        return self

    def remove(self):
        self.call(2).integer(0, 0, 7, 4)
        return self

    def raise_signal(self, word=1):
        self.call(3).integer(word, 0, 0xFFFFFFFF, 4)
        return self

    # A block through record `given`; `recorded` fills the record that the
    # engine recorded as well, when it is the other one.
    def process(self, given, block, recorded=None):
        self.call(4).integer(given, 0, 1, 4)
        for samples, channels, rate_index, in_place in [block] + ([recorded] if recorded else []):
            data = struct.pack("<%dh" % len(samples), *samples)
            self.provider.integer(1 if in_place else 0, 0, 255, 1)
            self.provider.integer(len(data), 0, 16384, 8).block(data)
            self.provider.integer(channels, -1, 9, 4).integer(rate_index, -1, 6, 4)
        return self

    def data(self):
        return self.provider.data()


def block(frames, channels, rate_index=1, in_place=False):
    return (tone(frames, channels), channels, rate_index, in_place)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def engine_session_seeds():
    boost = record(preamp=3, bands=(6, 0, -4, 0, 2, 0, 0, 9, 0, -16))
    for clean in (False, True):
        arithmetic = "clean" if clean else "device"
        s = Session(clean).store(boost).open()
        s.process(0, block(32, 2)).process(0, block(31, 2, in_place=True))
        s.store(record(bands=(20,) * 10)).raise_signal(0x80000000).process(0, block(16, 1))
        write("engine_session_fuzz", arithmetic + "-change-between-blocks", s.data())

        s = Session(clean).store(boost[:8]).open().process(0, block(8, 8, rate_index=5))
        s.process(0, block(4, 9)).process(1, block(4, 2), recorded=block(4, 3))
        s.remove().raise_signal().process(0, block(4, 2))
        s.close().process(0, block(4, 2))
        write("engine_session_fuzz", arithmetic + "-faults-and-other-records", s.data())

        s = Session(clean).store(boost).open().process(0, block(8, 2, rate_index=0))
        s.store(boost + b"\0\0\0\0").raise_signal().process(0, block(8, 2, rate_index=4))
        s.process(0, block(8, 2, rate_index=4))
        write("engine_session_fuzz", arithmetic + "-failed-re-read-then-another-rate", s.data())


def main():
    engine_session_seeds()

    write("settings_value_fuzz", "whole", record(preamp=-2, bands=(3, -3) * 5))
    write("settings_value_fuzz", "front-only", record(preamp=5)[:8])
    write("settings_value_fuzz", "out-of-range",
          record(enabled=7, preamp=-2**31, bands=(2**31 - 1, 17, -17, 21, -21, 1000) + (0,) * 4))
    write("settings_value_fuzz", "too-long", record() + b"\0\0\0\0")
    write("settings_value_fuzz", "switched-off", record(enabled=0, preamp=4))

    settings = record(preamp=2, bands=(4, 0, 0, -3, 0, 0, 0, 6, 0, 1))
    pcm = struct.pack("<64h", *tone(32, 2))
    write("filter_bank_fuzz", "stereo-device", settings + bytes([1, 1, 40]) + pcm)
    write("filter_bank_fuzz", "stereo-clean", settings + bytes([0x81, 2, 17]) + pcm)
    # Mono, clean, the 8000 Hz set (Z = 2000): a silence that reaches Z in
    # the second block, with the top band, which cycles in silence, at +12 dB.
    silent = struct.pack("<2170h", *(tone(50, 1) + [0] * 2100 + tone(20, 1)))
    write("filter_bank_fuzz", "mono-clean-silence",
          record(bands=(0,) * 9 + (12,)) + bytes([0x80, 5, 100]) + silent)
    # Random words in the instance (the rate byte's top bit), device and
    # clean: the fast paths' checks on the words, on both sides.
    write("filter_bank_fuzz", "stereo-device-random-words", settings + bytes([1, 0x84, 40]) + pcm)
    write("filter_bank_fuzz", "octo-clean-random-words", settings + bytes([0x87, 0x80, 9]) + pcm)

    samples = struct.pack("<512h", *tone(512, 1, step=311, height=20000))
    write("level_meter_fuzz", "mono-44100", struct.pack("<iii", 1024, 0, 44100 - 8000) + samples)
    write("level_meter_fuzz", "stereo-16000", struct.pack("<iii", 1023, 1, 16000 - 8000) + samples)
    write("level_meter_fuzz", "refused", struct.pack("<iii", -1, -3, -5) + samples[:16])

    saved = ("# Equalizer settings (eqctl save).\nequalizer = on\npreamp = -3\n" +
             "".join("band%d = %+d  # centre\n" % (b, b - 4) for b in range(10)))
    write("settings_file_fuzz", "saved", saved.encode())
    write("settings_file_fuzz", "windows-editor",
          b"\xef\xbb\xbf" + saved.replace("\n", "\r\n").encode())
    write("settings_file_fuzz", "faults", b"equalizer = maybe\npreamp = 1.5\nband10 = 0\nband0 = 0\n")
    write("settings_file_fuzz", "extreme-numbers",
          b"equalizer = on\npreamp = -0\nband0 = 2147483648\nband1 = -2147483649\nband2 = 1e308\n"
          b"band3 = " + b"9" * 400 + b"\nband4 = +16\n")

    write("target_curve_fuzz", "graphic-eq",
          b"GraphicEQ: 20 -1.5; 100 2; 1000 0; 3000 -4.2; 10000 3; 20000 -2\n")
    write("target_curve_fuzz", "table", b"# frequency gain\nHz,dB\n20,1.0\n200,-2\n2000,0.5\n")
    write("target_curve_fuzz", "parametric",
          b"Preamp: -6.2 dB\nFilter 1: ON PK Fc 105 Hz Gain 5.5 dB Q 0.7\n"
          b"Filter 2: ON LSC Fc 80 Hz Gain 4 dB Q 0.71\nFilter 3: OFF None\n"
          b"Filter 4: ON HSC Fc 9000 Hz Gain -3 dB Q 0.7\n")
    write("target_curve_fuzz", "faults", b"GraphicEQ: 20 1; 10 2; x\n")

    # Numbers at and beyond the edges of a double and of the parser's limits,
    # each form once: the ones that once made a target NaN among them.
    extremes = [
        b"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1e-320\n",
        b"Preamp: -1e308 dB\nFilter 1: ON LSC Fc 100 Hz Gain 6 dB Q 1e-310\n",
        b"Filter 1: ON HSC Fc 0x1p-1074 Hz Gain inf dB Q nan\n",
        b"GraphicEQ: 1e-310 -0; 20 1e308; 4.9e-324 1\n",
        b"frequency,equalization\n1e-310,0\n20," + b"9" * 400 + b"\n",
    ]
    limits = (b"Channel: all\nPreamp: -60dB\nFilter: ON PK Fc 1 Hz Gain -60 dB Q 0.01\n"
              b"Filter: ON PK Fc 23999.99 Hz Gain 60 dB Q 100\n"
              b"Filter: ON PK Fc 1000 Hz Gain 60 dB BW Oct 0,02\n"
              b"Filter: ON LS 1dB Fc 1 Hz Gain 60 dB\nFilter: ON HS Fc 20000 Hz Gain -60 dB\n"
              b"Filter: ON HPQ Fc 20 Hz Q 0.7\n")
    for i, text in enumerate(extremes):
        write("target_curve_fuzz", "extreme-%d" % i, text)
    write("target_curve_fuzz", "limits", limits)

    # The fit as eqctl import runs it: curves it takes, at the limits too, and
    # a measurement that it moves to 0 dB.
    write("import_fit_fuzz", "graphic-eq",
          b"GraphicEQ: 20 -1.5; 100 2; 1000 0; 3000 -4.2; 10000 3; 20000 -2\n")
    write("import_fit_fuzz", "shelf", b"Filter: ON HS Fc 8000 Hz Gain 4.5 dB\n")
    write("import_fit_fuzz", "limits", limits)
    for i, text in enumerate(extremes):
        write("import_fit_fuzz", "extreme-%d" % i, text)
    write("import_fit_fuzz", "measurement",
          b"* Freq(Hz) SPL(dB) Phase(degrees)\n20 200 0\n100 -200 0\n1000 200 0\n"
          b"10000 -200 0\n20000 200 0\n")
    write("import_fit_fuzz", "correction-csv",
          b"frequency,raw,error,equalization\n20,8,8,-8\n3000,8,8,-8\n20000,0,0,0\n")


if __name__ == "__main__":
    main()
