#!/usr/bin/python3
"""An independent form of the compare command's level matching and listing,
in numpy, for the tests to hold the C++ against.

  compare_reference.py weigh RATE RAW     A-weighted level in dB of a raw
                                          file of interleaved stereo f32
  compare_reference.py list RATE MATCH SETS_JSON
                                          the --list text; SETS_JSON is
                                          [{"name": ..., "versions": [[label, path], ...]}, ...]
                                          and the audio is read through sox
"""
import json
import math
import subprocess
import sys

import numpy as np


def a_weight(f):
    f = np.maximum(f, 1.0)
    q = f * f
    return (12194.0**2 * q * q) / ((q + 12194.0**2) * np.sqrt((q + 737.9**2) * (q + 107.7**2)) *
                                   (q + 20.6**2)) / 0.7943411775965269


def weighted_db(left, right, rate):
    n = len(left)
    if n > 1048576:
        k = n // 65536
        levels = [weighted_db(left[i * 65536:(i + 1) * 65536], right[i * 65536:(i + 1) * 65536], rate)
                  for i in range(k)]
        return 10 * math.log10(sum(10**(d / 10) for d in levels) / k + 1e-30)
    n = max(n, 2)
    w = a_weight(np.arange(n // 2 + 1) * rate / n)
    s = 0.0
    for x in (left, right):
        padded = np.zeros(n)
        m = min(len(x), n)
        padded[:m] = x[:m]
        s += float(np.sum(np.abs(np.fft.rfft(padded))**2 * w * w))
    return 10 * math.log10(s / (2 * n * n) + 1e-30)


def rms(left, right):
    l64, r64 = left.astype(np.float64), right.astype(np.float64)
    return max(math.sqrt((np.sum(l64 * l64) + np.sum(r64 * r64)) / (2 * max(len(left), 1))), 1e-12)


def read(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-e", "floating-point", "-c", "2", "-"],
                         check=True, capture_output=True).stdout
    x = np.frombuffer(raw, dtype=np.float32).reshape(-1, 2)
    return x[:, 0].copy(), x[:, 1].copy()


def time_text(t):
    return "{}:{:04.1f}".format(int(t // 60), math.fmod(t, 60))


def listing(rate, match, sets):
    out = []
    for s in sets:
        clips = [read(p) for _, p in s["versions"]]
        length = min(len(l) for l, _ in clips)
        gains = [0.0] * len(clips)
        if match:
            g = [10**((-26 - weighted_db(l, r, rate)) / 20) for l, r in clips]
            peak = max(g[i] * max(float(np.max(np.abs(l))), float(np.max(np.abs(r))))
                       for i, (l, r) in enumerate(clips))
            if peak > 0:
                g = [x * 0.8912509381337456 / peak for x in g]
            for i, (l, r) in enumerate(clips):
                gi = np.float32(g[i])
                gains[i] = 20 * math.log10(max(rms(l * gi, r * gi), 1e-12) / rms(l, r))
        out.append("{}  ({})\n".format(s["name"], time_text(length / rate)))
        for i, (label, path) in enumerate(s["versions"]):
            out.append("  {}  {:24} {:+5.1f} dB  {}\n".format(i + 1, label, gains[i], path))
    return "".join(out)


def main():
    if sys.argv[1] == "weigh":
        x = np.fromfile(sys.argv[3], dtype=np.float32).reshape(-1, 2)
        print("%.6f" % weighted_db(x[:, 0].astype(np.float64), x[:, 1].astype(np.float64), float(sys.argv[2])))
    else:
        sys.stdout.write(listing(float(sys.argv[2]), sys.argv[3] == "1", json.loads(sys.argv[4])))


main()
