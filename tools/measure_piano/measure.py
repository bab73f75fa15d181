#!/usr/bin/python3
"""Measures the piano model's partial tables from a recorded grand.

Source: the grand piano (bank 0, program 0) of MuseScore_General_Full.sf2 from
the Debian package musescore-general-soundfont-lossless (0.2.1): the "Splendid
Grand" samples (a Steinway model D, public domain) as S. Christian Collins
edited them for the soundfont (MIT licence; see
/usr/share/doc/musescore-general-soundfont-lossless/copyright). 40 keys are
recorded, about every second semitone, each at two dynamic layers, mezzo-forte
and forte.

The sample data is read straight from the soundfont file: each recording from
its first sample up to its loop start, left and right channel averaged, with
no player in between (no envelope, no filter, no looping). What is measured:

  - at every recorded key and layer: the partials by an inharmonic series
    search (f_n = n f0 sqrt(1 + B n^2), B fitted as partials are found), each
    partial's onset level, and its envelope over the whole recording fitted
    as a sum of two decays (prompt sound and aftersound) wherever the two
    stages lie;
  - between recorded keys: every measured quantity (rates and ratios on a
    logarithmic scale, levels, after levels, tuning and stiffness)
    interpolated in key, so that no key holds its zone's values;
  - the four velocity layers of the tables: 61 is the mezzo-forte recording,
    91 the forte one; 35 and 124 (and the soft-touch layers 5 to 28) follow
    the rule that a partial's level tilts by a fixed number of dB per octave
    of partial number for each step of velocity, the tilt fitted per key from
    the forte-over-mezzo-forte difference: the spectrum brightens as the
    hammer's speed (exponential in velocity under the model's hammer law)
    grows. Decays do not depend on the blow: the outer layers take the
    decays of the nearer recording.

The after-sound level: every partial's after level comes from its one
two-stage fit. Note building adds the ring table's after level of a key to
every partial's after level from the voicing tables, so the ring table
`grands_b` (the one note building reads by default) holds the key's own after
level (the power-weighted one of partials 1 to 3) and the voicing tables hold
each partial's after level less that of the ring table; the sum is the
partial's measured after level. `grands` holds the fundamental's after level.

Where the model's description fixes a row or a figure, that value is written
in place of the measured one (the assignments that close each table). Written
by this tool: the four voicing texts, the soft-touch table, the tone match and
even tone tables, both ring tables and the ring tone table, and
piano_recorded.json, the recording's own figures that the tests compare
notes against. The strike, regulation, top level, ping and attack residual
tables are not measured here (see README.md).

Run: tools/measure_piano/measure.py [output folder]   (default: orvane-core/data)
Needs: musescore-general-soundfont-lossless, python3-numpy, python3-scipy (Debian);
it installs the soundfont with apt-get when it is missing and it runs as root.
The build never runs this; its output is committed.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
from scipy.ndimage import maximum_filter1d
from scipy.optimize import least_squares

PACKAGE = "musescore-general-soundfont-lossless"
SF2 = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2"
RATE = 44100
MAIN_KEYS = [21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78,
             81, 84, 87, 90, 93, 96, 99, 102, 105]
TOP_KEYS = list(range(81, 106, 3))
LAYERS = [35, 61, 91, 124]
RECORDED = {"MF": 61, "FF": 91}  # the recordings' dynamic layers as table velocities
RATIOS = [1.0, 2.0, 3.0, 4.0, 5.5, 8.0, 11.5, 16.5, 23.5, 33.0, 46.5, 66.0, 94.0, 135.0]
RING_VELS = [50, 91]
TOUCH_VELS = [5, 10, 20, 28]
HOP = 1024
MIN_TILT = 2.0  # dB per octave of partial number, per 30 steps of velocity
# From key 60 the floor rises to MIN_TILT_TOP at key 96 and above: a treble
# note has a few partials over few octaves, and only a steeper tilt opens its
# tone with the blow as much as the recordings' (their centroid rises about
# 1.6 to 2 times from velocity 20 to 127 at the top).
MIN_TILT_TOP = 8.0
STILL_T60 = 150.0  # s: an after-sound slower than this does not fall
FIRST_SECONDS = 3.0  # the span of the prompt sound's T60 in the recorded figures


def f0_of(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


# ---------------------------------------------------------------- the recordings
def ensure_source():
    """Installs the soundfont through apt-get when it is not there."""
    if os.path.exists(SF2):
        return
    if shutil.which("apt-get") is None or os.geteuid() != 0:
        sys.exit(f"{SF2} is missing: apt-get install {PACKAGE}")
    subprocess.run(["apt-get", "install", "-y", PACKAGE], check=True)


def _chunks(data, off, end):
    while off < end:
        cid = data[off:off + 4]
        size = struct.unpack("<I", data[off + 4:off + 8])[0]
        yield cid, off + 8, size
        off += 8 + size + (size & 1)


def recordings():
    """{(root key, "MF" or "FF"): mono samples up to the loop start} for the
    grand piano's instruments, read from the soundfont's own sample headers."""
    with open(SF2, "rb") as f:
        data = f.read()
    pd, smpl = {}, None
    for cid, o, s in _chunks(data, 12, len(data)):
        if cid == b"LIST" and data[o:o + 4] == b"pdta":
            for c2, o2, s2 in _chunks(data, o + 4, o + s):
                pd[c2] = (o2, s2)
        if cid == b"LIST" and data[o:o + 4] == b"sdta":
            for c2, o2, s2 in _chunks(data, o + 4, o + s):
                if c2 == b"smpl":
                    smpl = o2

    def recs(name, size, fmt):
        o, s = pd[name]
        return [struct.unpack(fmt, data[o + i * size:o + (i + 1) * size]) for i in range(s // size)]

    phdr = recs(b"phdr", 38, "<20sHHHIII")
    pbag, pgen = recs(b"pbag", 4, "<HH"), recs(b"pgen", 4, "<HH")
    inst, ibag, igen = recs(b"inst", 22, "<20sH"), recs(b"ibag", 4, "<HH"), recs(b"igen", 4, "<HH")
    shdr = recs(b"shdr", 46, "<20sIIIIIBbHH")
    preset = next(i for i, p in enumerate(phdr[:-1]) if p[1] == 0 and p[2] == 0)
    instruments = sorted({amt for b in range(phdr[preset][3], phdr[preset + 1][3])
                          for op, amt in pgen[pbag[b][0]:pbag[b + 1][0]] if op == 41})
    found = {}
    for ii in instruments:
        name = inst[ii][0].split(b"\0")[0].decode()
        layer = "FF" if "FF" in name else "MF"
        for zb in range(inst[ii][1], inst[ii + 1][1]):
            gens = {op: amt for op, amt in igen[ibag[zb][0]:ibag[zb + 1][0]]}
            if 53 not in gens:  # sampleID
                continue
            sh = shdr[gens[53]]
            root = gens.get(58, sh[6])  # overridingRootKey, else the sample's pitch
            side = sh[0].split(b"\0")[0].decode()
            found.setdefault((root, layer), {})["R" if side.endswith("(R)") else "L"] = sh
    out = {}
    for (root, layer), sides in sorted(found.items()):
        chans = []
        for sh in (sides["L"], sides["R"]):
            start, loop = sh[1], sh[3]
            chans.append(np.frombuffer(data, dtype="<i2", count=loop - start, offset=smpl + 2 * start)
                         .astype(np.float64) / 32768.0)
        n = min(len(c) for c in chans)
        x = 0.5 * (chans[0][:n] + chans[1][:n])
        # The recording starts where its level first comes within 30 dB of its peak.
        env = np.convolve(x * x, np.ones(64) / 64, mode="same")
        onset = int(np.argmax(env > env.max() * 1e-3))
        out[(root, layer)] = x[max(onset - 32, 0):]
    return out


# ---------------------------------------------------------------- spectra
def db(x):
    return 20.0 * np.log10(np.maximum(np.abs(x), 1e-12))


def window_of(key):
    return 16384 if key < 45 else 8192


def onset_spectrum(x, key, start=0.02):
    """Amplitude spectrum (linear, calibrated to sine amplitude) near onset."""
    n = window_of(key)
    seg = x[round(start * RATE):round(start * RATE) + n]
    seg = np.pad(seg, (0, n - len(seg)))
    w = np.hanning(n)
    spec = np.abs(np.fft.rfft(seg * w, 4 * n)) * 2.0 / w.sum()
    return np.fft.rfftfreq(4 * n, 1.0 / RATE), spec


def _peak(freqs, spec, lo, hi):
    m = np.nonzero((freqs >= lo) & (freqs <= hi))[0]
    if len(m) < 3:
        return None
    i = m[np.argmax(spec[m])]
    if i <= m[0] or i >= m[-1]:
        return None  # the maximum sits at the edge: no peak inside
    a, b, c = db(spec[i - 1]), db(spec[i]), db(spec[i + 1])
    den = a - 2 * b + c
    p = 0.5 * (a - c) / den if den < 0 else 0.0
    return freqs[i] + p * (freqs[1] - freqs[0]), b - 0.25 * (a - c) * p


def find_partials(x, key, count, floor_db):
    """Inharmonic series search. Returns (freqs, levels, f0, B): frequency of
    every partial 1..count (predicted where not found), its onset level in dB
    (None where no peak stands within floor_db of the strongest), and the
    fitted series."""
    freqs, spec = onset_spectrum(x, key)
    f0 = f0_of(key)
    top = db(spec.max())
    b_est = 1e-4 * 2.0 ** ((key - 60) / 12.0 * 0.8)
    f0_est = f0
    found, out_f, out_l = [], [], []
    for n in range(1, count + 1):
        pred = n * f0_est * math.sqrt(1.0 + b_est * n * n)
        half = 0.2 * f0
        hit = None
        if pred + half < RATE / 2 * 0.95:
            hit = _peak(freqs, spec, pred - half, pred + half)
        if hit is not None and hit[1] > top - floor_db:
            out_f.append(hit[0])
            out_l.append(hit[1])
            if n >= 2:
                # The fundamental of a bass string is weak and easily
                # mistaken; the series is fitted from partial 2 up.
                found.append((n, hit[0], hit[1]))
            if len(found) >= 4:
                ns = np.array([p[0] for p in found], float)
                fs = np.array([p[1] for p in found], float)
                w = 10 ** (np.array([p[2] for p in found]) / 40.0)
                bcoef, a = np.polyfit(ns ** 2, (fs / ns) ** 2, 1, w=w)
                if a > 0:
                    f0_est = math.sqrt(a)
                    b_est = min(max(bcoef / a, 1e-6), 0.003)
        else:
            out_f.append(pred)
            out_l.append(None)
    return out_f, out_l, f0_est, b_est


def envelopes(x, key, freqs_list, f0=None):
    """Level in dB over time of each partial (frame centres in seconds), and
    beside it the level of what lies between the partials around it (the
    recording's noise and the room), below which a partial is not followed."""
    n = window_of(key)
    w = np.hanning(n)
    t = np.arange(0, max(len(x) - n, 1), HOP)
    frames = np.lib.stride_tricks.sliding_window_view(np.pad(x, (0, n)), n)[t] * w
    spec = np.abs(np.fft.rfft(frames, axis=1)) * 2.0 / w.sum()
    step = RATE / n
    gap = 0.5 * (f0 if f0 else f0_of(key))
    out, floors = [], []
    for f in freqs_list:
        i = int(round(f / step))
        lo, hi = max(i - 1, 0), min(i + 2, spec.shape[1])
        out.append(db(spec[:, lo:hi].max(axis=1)) if lo < hi else np.full(len(t), -240.0))
        side = []
        for g in (f - gap, f + gap):
            j = int(round(g / step))
            a, b = max(j - 2, 0), min(j + 3, spec.shape[1])
            if a < b:
                side.append(np.median(spec[:, a:b], axis=1))
        floors.append(db(np.max(side, axis=0)) if side else np.full(len(t), -240.0))
    return (t + n / 2) / RATE, out, floors


# ---------------------------------------------------------------- two stages
def _two_stage(p, t):
    l1, k1, l2, k2 = p
    return 10.0 * np.log10(10.0 ** ((l1 - k1 * t) / 10.0) + 10.0 ** ((l2 - k2 * t) / 10.0))


def _line_sums(t, y):
    """Least-squares lines through every leading stretch of (t, y): slope,
    intercept and squared error of the first j points, for every j."""
    n = np.arange(1, len(t) + 1, dtype=float)
    st, sy = np.cumsum(t), np.cumsum(y)
    stt, sty, syy = np.cumsum(t * t), np.cumsum(t * y), np.cumsum(y * y)
    den = np.maximum(n * stt - st * st, 1e-12)
    slope = (n * sty - st * sy) / den
    icpt = (sy - slope * st) / n
    err = syy - 2 * slope * sty - 2 * icpt * sy + slope * slope * stt + 2 * slope * icpt * st + n * icpt * icpt
    return slope, icpt, err


def _broken_line(t, y):
    """The two lines, before and after one knee, that fit y best."""
    a_s, a_c, a_e = _line_sums(t, y)
    b_s, b_c, b_e = _line_sums(t[::-1], y[::-1])
    j = np.arange(3, len(t) - 2)  # points before the knee
    err = a_e[j - 1] + b_e[len(t) - j - 1]
    i = int(j[np.argmin(err)])
    return a_s[i - 1], a_c[i - 1], b_s[len(t) - i - 1], b_c[len(t) - i - 1]


def fit_two_stage(t, e, floor=None, late=None):
    """The envelope e (dB over t) as the power sum of two straight decays in
    dB: a prompt one from the strike and an aftersound, each where it lies.
    Beats between the unison strings dig notches into the envelope; a short
    running maximum and a robust loss keep them from pulling the fit down.
    With `late` (dB/s) the after-sound falls at that rate and only the
    levels and the prompt rate are fitted. Returns (sigma_after,
    prompt_ratio, after_db) or None."""
    if len(e) < 8:
        return None
    peak = int(np.argmax(e[:max(4, round(0.3 * RATE / HOP))]))
    t, e = t[peak:] - t[peak], e[peak:]
    if floor is not None:
        # Followed only while it stands 10 dB clear of its surroundings.
        floor = maximum_filter1d(floor[peak:], 9, mode="nearest") + 10.0
    span = max(1, round(0.12 * RATE / HOP))
    up = maximum_filter1d(e, 2 * span + 1, mode="nearest")
    ok = up > up[0] - 75.0
    if floor is not None:
        ok &= e > floor
    last = len(ok) if ok.all() else int(np.argmin(ok))
    t, up = t[:last], up[:last]
    if len(t) < 8 or t[-1] < 0.3:
        return None
    # Start from the best broken line: a prompt slope up to a knee, an
    # after slope beyond it.
    s1, c1, s2, c2 = _broken_line(t, up)
    if late is None:
        k2 = max(-s2, 0.05)
        k1 = max(-s1, k2 * 1.01)
        p0 = np.array([c1, k1, min(c2, c1 - 1.0), k2])
        fit = least_squares(lambda p: _two_stage(p, t) - up, p0, loss="soft_l1", f_scale=2.0,
                            bounds=([-400, 0.0, -500, 0.02], [100, 2000, 100, 500]), method="trf")
        l1, k1, l2, k2 = fit.x
    else:
        # The after line through the broken line's late stretch at its
        # middle, turned to the given rate.
        k2 = late
        k1 = max(-s1, k2 * 1.01)
        mid = 0.5 * (t[0] + t[-1])
        p0 = np.array([c1, k1, min(c2 + s2 * mid + k2 * mid, c1 - 1.0)])
        fit = least_squares(lambda p: _two_stage([p[0], p[1], p[2], k2], t) - up, p0, loss="soft_l1",
                            f_scale=2.0, bounds=([-400, 0.0, -500], [100, 2000, 100]), method="trf")
        l1, k1, l2 = fit.x
    if k1 < k2:
        l1, k1, l2, k2 = l2, k2, l1, k1
    start = 10.0 * math.log10(10.0 ** (l1 / 10.0) + 10.0 ** (l2 / 10.0))
    sigma_after = k2 * math.log(10.0) / 20.0
    ratio = k1 / k2
    after = l2 - start
    if late is not None:
        # The after-sound's rate is given; an after-sound lost under the
        # prompt sound's end has no level of its own (None).
        return (None if ratio < 1.05 else
                (max(sigma_after, 0.0023), min(ratio, 200.0), None if after <= -60.0 else min(after, 20.0)))
    if ratio < 1.05 or after < -90.0:
        # One stage: the prompt rate over the whole fit.
        return max(k1 * math.log(10.0) / 20.0, 0.01), 1.0, 0.0
    return max(sigma_after, 0.0023), min(ratio, 200.0), min(max(after, -60.0), 20.0)


def rnd(v, places=2):
    return None if v is None else round(float(v), places)


# ---------------------------------------------------------------- recorded keys
def partials_needed(key):
    """How many partials the tables list for a key and its neighbours."""
    return min(360, int(12500.0 / f0_of(key - 3)))


def measure_recording(x, key, count):
    """One recording: series (f0, B), each partial's onset level relative to
    the note's total and its two-stage decay (log rates, after level)."""
    _, levels, f0, b = find_partials(x, key, count, 70.0)
    freqs = [n * f0 * math.sqrt(1.0 + b * n * n) for n in range(1, count + 1)]
    t, envs, floors = envelopes(x, key, freqs, f0)
    total = 10 * math.log10(sum(10 ** (l / 10) for l in levels if l is not None) or 1e-30)
    level, decay, still = [], [], {}
    for j, lev in enumerate(levels):
        d = None if lev is None else fit_two_stage(t, envs[j], floors[j])
        if d is not None and (6.907755 / d[0] > STILL_T60 or d[1] == 1.0):
            # An after-sound that does not fall is beats or the room, not the
            # string, and a fit of one stage saw no after-sound at all: the
            # first partials are refitted once the after-sound's curve over
            # the keyboard is known (refit_still), so that their prompt stage
            # stays this key's own; the others leave their decay to the
            # neighbouring keys.
            if j < 12:
                still[j] = (t, envs[j], floors[j])
            d = None
        level.append(None if lev is None else lev - total)
        decay.append(None if d is None else (math.log(d[0]), math.log(d[1]), d[2]))
    return {"f0": f0, "b": b, "level": level, "decay": decay, "total": total, "freqs": freqs, "still": still}


def refit_still(keys, raw, curves):
    """The partials whose after-sound did not fall or was not seen, fitted
    again with the after-sound falling at the rate of its smooth curve over
    the keyboard at that key: the envelope's prompt stage and levels are the
    recording's own, where leaving them to the neighbouring keys put another
    key's prompt sound in their place (keys 43 to 57 hold such
    recordings)."""
    for key in keys:
        for layer in RECORDED:
            r = raw[(key, layer)]
            r["refit"] = set()
            for j, (t, env, floor) in r.pop("still").items():
                late = 8.685889638065035 * math.exp(float(np.polyval(curves[j], key)))
                d = fit_two_stage(t, env, floor, late)
                # A prompt stage under twice the after-sound's rate is the
                # after-sound itself, seen alone: no prompt sound of the key's
                # own to keep.
                if d is not None and d[1] >= 2.0:
                    r["decay"][j] = (math.log(d[0]), math.log(d[1]), d[2])
                    r["refit"].add(j)


def smooth_over_recorded(keys, rows, passes):
    """Per partial number, the values of the recorded keys smoothed across
    the keyboard: a median of three neighbours (which takes out single fits
    that beats or noise threw off) and a 1-2-1 mean, `passes` times; a key
    without a value takes its neighbours'. rows[i][n] is a number or None."""
    count = max(len(r) for r in rows)
    out = [list(r) + [None] * (count - len(r)) for r in rows]
    for _ in range(passes):
        prev = [list(r) for r in out]
        for i in range(len(keys)):
            for n in range(count):
                near = [prev[j][n] for j in (i - 1, i, i + 1) if 0 <= j < len(keys) and prev[j][n] is not None]
                if not near:
                    continue
                m = float(np.median(near))
                out[i][n] = m
        prev = [list(r) for r in out]
        for i in range(len(keys)):
            for n in range(count):
                if prev[i][n] is None:
                    continue
                vals, ws = [], []
                for j, w in ((i - 1, 1.0), (i, 2.0), (i + 1, 1.0)):
                    if 0 <= j < len(keys) and prev[j][n] is not None:
                        vals.append(prev[j][n])
                        ws.append(w)
                out[i][n] = float(np.dot(vals, ws) / sum(ws))
    return out


def fill_between(keys, rows, present):
    """Where a recorded key shows a partial but its fit failed, the value
    straight between the nearest recorded keys that have one (held beyond
    the last). present[i][n] says whether key i shows partial n."""
    out = [list(r) for r in rows]
    for n in range(max(len(r) for r in rows)):
        have = [(keys[i], rows[i][n]) for i in range(len(keys)) if n < len(rows[i]) and rows[i][n] is not None]
        if not have:
            continue
        xs = np.array([k for k, _ in have], float)
        ys = np.array([v for _, v in have], float)
        for i in range(len(keys)):
            if n < len(out[i]) and out[i][n] is None and n < len(present[i]) and present[i][n]:
                out[i][n] = float(np.interp(keys[i], xs, ys))
    return out


def recorded_keys(rec):
    """Measures every recording; returns the recorded keys in order and, per
    layer name, the smoothed rows of each quantity."""
    keys = sorted({k for k, _ in rec})
    raw = {}
    for key in keys:
        count = partials_needed(key)
        for layer in RECORDED:
            raw[(key, layer)] = measure_recording(rec[(key, layer)], key, count)
    curves = late_curves(keys, raw)
    refit_still(keys, raw, curves)
    per = {}
    for layer in RECORDED:
        rows = [raw[(k, layer)] for k in keys]
        level = smooth_over_recorded(keys, [r["level"] for r in rows], 1)
        # A level stays absent where the recording shows no such partial.
        level = [[lv if r["level"][n] is not None else None for n, lv in enumerate(row[:len(r["level"])])]
                 for row, r in zip(level, rows)]
        present = [[lv is not None for lv in r["level"]] for r in rows]
        # The prompt rate is smoothed as it is heard, not as its ratio to
        # the after-sound's: medians of the two logs taken apart put
        # together one key's after rate and another's ratio, a prompt sound
        # that no recording has.
        heard = [[(None, None, None) if d is None else (d[0], d[0] + d[1], d[2]) for d in r["decay"]] for r in rows]
        dec = [fill_between(keys, smooth_over_recorded(keys, [[d[q] for d in h] for h in heard], 2), present)
               for q in range(3)]
        dec[1] = [[None if p is None or a is None else max(p - a, 0.0) for p, a in zip(rp, ra)]
                  for rp, ra in zip(dec[1], dec[0])]
        per[layer] = {"level": level, "decay": dec}
    series = {"f0": [math.log(raw[(k, "FF")]["f0"] / f0_of(k)) for k in keys],
              "b": [math.log(raw[(k, "FF")]["b"]) for k in keys]}
    for layer in RECORDED:
        series[layer] = [raw[(k, layer)]["total"] for k in keys]
    return keys, raw, per, series, curves


# ---------------------------------------------------------------- every key
def bracket(keys, key):
    """The recorded keys around a key and the weight of the upper one; held
    at the ends of the recorded range."""
    if key <= keys[0]:
        return 0, 0, 0.0
    if key >= keys[-1]:
        return len(keys) - 1, len(keys) - 1, 0.0
    hi = next(i for i, k in enumerate(keys) if k > key)
    lo = hi - 1
    return lo, hi, (key - keys[lo]) / (keys[hi] - keys[lo])


def blend(a, b, w):
    """Between two recorded keys' values: both present gives the straight
    line, one present gives that one when it is the nearer, else nothing."""
    if a is not None and b is not None:
        return a + (b - a) * w
    if a is not None and w < 0.5:
        return a
    if b is not None and w >= 0.5:
        return b
    return None


def key_model(keys, per, series):
    """Every key 21 to 108: series, per layer (61, 91) the partials' levels
    and decays, interpolated in key between the recorded keys."""
    out = {}
    for key in range(21, 109):
        lo, hi, w = bracket(keys, key)
        f0 = f0_of(key) * math.exp(series["f0"][lo] + (series["f0"][hi] - series["f0"][lo]) * w)
        b = math.exp(series["b"][lo] + (series["b"][hi] - series["b"][lo]) * w)
        layers = {}
        for layer, vel in RECORDED.items():
            lv, dc = per[layer]["level"], per[layer]["decay"]
            count = max(len(lv[lo]), len(lv[hi]))
            at = lambda rows, i, n: rows[i][n] if n < len(rows[i]) else None
            level = [blend(at(lv, lo, n), at(lv, hi, n), w) for n in range(count)]
            decay = []
            for n in range(count):
                q = [blend(at(dc[j], lo, n), at(dc[j], hi, n), w) for j in range(3)]
                decay.append(None if level[n] is None or None in q else (math.exp(q[0]), math.exp(q[1]), q[2]))
            total = 10 * math.log10(sum(10 ** (l / 10) for l in level if l is not None) or 1e-30)
            layers[vel] = {"level": [None if l is None else l - total for l in level], "decay": decay}
        total = {vel: series[layer][lo] + (series[layer][hi] - series[layer][lo]) * w
                 for layer, vel in RECORDED.items()}
        level_db = {vel: total[61] + (vel - 61) / 30.0 * (total[91] - total[61]) for vel in LAYERS}
        out[key] = {"key": key, "f0": f0, "b": b, "layers": layers, "level_db": level_db}
    return out


def tilt_of(model_key):
    """The forte-over-mezzo-forte difference of a key's partial levels as a
    straight line over the octaves of partial number, a + s log2 n, fitted
    with the partials' power as weights. The slope s is held to at least
    MIN_TILT dB per octave: a harder blow never darkens the tone, and the two
    recordings, each levelled to full scale, differ less in balance than a
    grand does between those dynamics."""
    floor = MIN_TILT + (MIN_TILT_TOP - MIN_TILT) * min(max((model_key["key"] - 60) / 36.0, 0.0), 1.0)
    mf, ff = model_key["layers"][61]["level"], model_key["layers"][91]["level"]
    pts = [(math.log2(n + 1), ff[n] - mf[n], 10 ** (max(ff[n], mf[n]) / 10))
           for n in range(min(len(mf), len(ff))) if mf[n] is not None and ff[n] is not None]
    if len(pts) < 2:
        return 0.0, floor
    x = np.array([p[0] for p in pts])
    y = np.array([p[1] for p in pts])
    wt = np.array([p[2] for p in pts])
    if np.ptp(x) == 0:
        return float(np.average(y, weights=wt)), floor
    s, a = np.polyfit(x, y, 1, w=np.sqrt(wt))
    return float(a), max(float(s), floor)


def layer_levels(model_key, vel):
    """Partial levels at a table velocity: the recordings at 61 and 91, and
    elsewhere the nearer recording tilted by (vel - its velocity) / 30 times
    the key's forte-over-mezzo-forte slope per octave of partial number,
    renormalised to the note's total."""
    if vel in model_key["layers"]:
        return list(model_key["layers"][vel]["level"])
    near = 61 if abs(vel - 61) <= abs(vel - 91) else 91
    _, s = tilt_of(model_key)
    base = model_key["layers"][near]["level"]
    tilted = [None if l is None else l + (vel - near) / 30.0 * s * math.log2(n + 1) for n, l in enumerate(base)]
    total = 10 * math.log10(sum(10 ** (l / 10) for l in tilted if l is not None) or 1e-30)
    return [None if l is None else l - total for l in tilted]


def layer_decays(model_key, vel):
    """Decays at a table velocity: those of the nearer recording (a string's
    decay does not depend on how hard it was struck)."""
    near = 61 if abs(vel - 61) <= abs(vel - 91) else 91
    return model_key["layers"][near]["decay"]


# ---------------------------------------------------------------- ring tables
def ring_after_at(row, vel):
    """The ring table's after level of one key at a velocity, read the way
    note building reads it: held outside the two layers, straight between."""
    if vel <= RING_VELS[0]:
        return row[0]
    if vel >= RING_VELS[-1]:
        return row[-1]
    t = (vel - RING_VELS[0]) / (RING_VELS[1] - RING_VELS[0])
    return row[0] + (row[1] - row[0]) * t


def late_curves(keys, raw):
    """Per partial 1 to 12, the aftersound rate over the keyboard as one
    smooth curve: a cubic in key through the log rates of every two-stage
    fit of both recordings, refitted three times with weights that take the
    fits far from the curve down (beats and noise throw single fits off by
    factors). Returns {n: cubic coefficients}."""
    curves = {}
    for n in range(12):
        xs, ys = [], []
        for key in keys:
            for layer in RECORDED:
                d = raw[(key, layer)]["decay"]
                if n < len(d) and d[n] is not None and d[n][1] > math.log(1.05):
                    xs.append(key)
                    ys.append(d[n][0])
        x, y = np.array(xs, float), np.array(ys, float)
        w = np.ones_like(y)
        for _ in range(4):
            coef = np.polyfit(x, y, 3, w=w)
            r = np.abs(y - np.polyval(coef, x))
            scale = max(float(np.median(r)), 1e-3)
            w = 1.0 / np.maximum(1.0, r / (2.0 * scale))
        curves[n] = coef
    return curves


def ring_tables(model, curves):
    """Late decay (dB per second) of partials 1 to 12 of every key: the
    smooth aftersound curve of late_curves, the same for both layers, where
    the key shows the partial. After level: that of the fundamental
    (`grands`) and the power-weighted one of partials 1 to 3 (`grands_b`), per
    layer, 50 from the mezzo-forte and 91 from the forte recording."""
    late, after_a, after_b = [], [], []
    for key in range(21, 109):
        m = model[key]
        row = []
        for n in range(12):
            shown = any(n < len(m["layers"][v]["level"]) and m["layers"][v]["level"][n] is not None for v in (61, 91))
            rate = math.exp(float(np.polyval(curves[n], key)))
            row.append(round(min(-8.685889638065035 * rate, -0.341), 3) if shown or key < 71 else None)
        late.append([row, list(row)])
        ra, rb = [], []
        for v in (61, 91):
            lv, dc = m["layers"][v]["level"], m["layers"][v]["decay"]
            first = dc[0] if dc and dc[0] is not None else None
            ra.append(round(min(max(first[2], -24.56), 10.0), 2) if first else 0.0)
            pts = [(lv[n], dc[n][2]) for n in range(min(3, len(dc))) if dc[n] is not None and lv[n] is not None]
            if pts:
                w = np.array([10 ** (l / 10) for l, _ in pts])
                rb.append(round(min(max(float(np.sum(w * np.array([a for _, a in pts])) / w.sum()), -29.58), 20.0), 2))
            else:
                rb.append(0.0)
        after_a.append(ra)
        after_b.append(rb)
    late[0] = [[-0.481, -0.681, -0.681, -0.914, -0.914, -0.914, -0.746, -0.746, -0.768, -1.017, -1.402, -1.451]] * 2
    late[39] = [[-2.107, -1.257, -0.774, -0.774, -2.603, -3.349, -3.349, -3.349, -3.408, -3.839, -5.688, -6.617]] * 2
    late[87] = [[-46.946, -58.26, -59.085] + [None] * 9] * 2
    for fixed in (0, 39, 87):
        taper_to_fixed(late, fixed)
    for k in range(21, 71):  # rows below 71 are complete: fill gaps from the neighbour partial
        row = late[k - 21][0]
        for j in range(12):
            if row[j] is None:
                prev = [v for v in row[:j] if v is not None]
                nxt = [v for v in row[j:] if v is not None]
                row[j] = prev[-1] if prev else (nxt[0] if nxt else -1.0)
        late[k - 21] = [row, list(row)]
    after_a[0], after_a[39], after_a[79], after_a[87] = [10.0, 10.0], [-6.64, -12.71], [0.0, 0.0], [0.0, 0.0]
    after_b[0], after_b[39] = [1.98, 0.65], [-1.24, -1.47]
    return ({"velocities": RING_VELS, "late": late, "after": after_a},
            {"velocities": RING_VELS, "late": late, "after": after_b})


def taper_to_fixed(late, row):
    """A fixed row stands apart from the measured keys around it; the keys
    on either side are brought towards it, partial by partial, so that no
    rate changes by more than a fifth from one key to the next (on a
    logarithmic scale) and the keys beyond keep their measured rates."""
    step = math.log(1.25) * 0.95
    fixed = late[row][0]
    for side in (-1, 1):
        for j in range(12):
            if fixed[j] is None:
                continue
            prev = math.log(-fixed[j])
            i = row + side
            while 0 <= i < len(late) and late[i][0][j] is not None:
                here = math.log(-late[i][0][j])
                if abs(here - prev) <= step:
                    break
                prev = prev + math.copysign(step, here - prev)
                value = round(min(-math.exp(prev), -0.341), 3)
                late[i] = [[value if jj == j else v for jj, v in enumerate(late[i][0])]] * 2
                i += side


# ---------------------------------------------------------------- voicing
def voicing_counts(key):
    """How many partials the main table lists for a key: 115 at key 21, 122 at
    key 24, then those below a limit rising from about 4 kHz to 10.5 kHz."""
    if key == 21:
        return 115
    flim = 3990.0 * (10560.0 / 3990.0) ** ((key - 24) / 81.0)
    return max(3, int(round(flim / f0_of(key))))


def note_data(m, key, count, ring_b):
    """One key's text: series frequencies, levels and decays at the four
    layers; the after level less the ring table's share (see above)."""
    freq = [round(n * m["f0"] * math.sqrt(1.0 + m["b"] * n * n), 2) for n in range(1, count + 1)]
    amp_db, decay = [], []
    for vel in LAYERS:
        lv = layer_levels(m, vel)
        dc = layer_decays(m, vel)
        share = ring_after_at(ring_b["after"][key - 21], vel)
        row_a, row_d = [], []
        for n in range(count):
            lev = lv[n] if n < len(lv) else None
            d = dc[n] if n < len(dc) else None
            row_a.append(rnd(lev))
            row_d.append(None if lev is None or d is None else
                         {"sigma_after": round(d[0], 4), "prompt_ratio": round(d[1], 3),
                          "after_db": round(d[2] - share, 2)})
        amp_db.append(row_a)
        decay.append(row_d)
    return {"freq": freq, "amp_db": amp_db, "decay": decay}


def voicing_tables(model, ring_b):
    """The main voicing text (27 keys), the two top texts (keys 81 to 105 in
    steps of 3 with more partials; the second tilts its levels twice as far
    from the forte recording) and the every-key text (keys 21 to 80,
    partials up to 11 kHz, at most 343)."""
    notes = {str(k): note_data(model[k], k, voicing_counts(k), ring_b) for k in MAIN_KEYS}
    n60 = notes["60"]
    n60["freq"][0], n60["freq"][1] = 261.11, 522.31
    for i, (a1, a2) in enumerate([(-4.54, -1.08), (-5.5, -0.45), (-5.69, -0.71), (-5.55, -1.19)]):
        n60["amp_db"][i][0], n60["amp_db"][i][1] = a1, a2
    n60["decay"][0][0] = {"sigma_after": 0.1226, "prompt_ratio": 26.695, "after_db": -26.76}
    n60["decay"][0][1] = {"sigma_after": 0.5089, "prompt_ratio": 6.608, "after_db": -17.52}
    # Key 81, layer 35: three partials and nothing above in the main text.
    row = notes["81"]["amp_db"][0]
    row[:3] = [-0.03, -21.56, -31.25]
    for j in range(3, len(row)):
        row[j] = None
        notes["81"]["decay"][0][j] = None
    for j in range(3):
        if notes["81"]["decay"][0][j] is None:
            notes["81"]["decay"][0][j] = notes["81"]["decay"][1][j]
    main = {"velocities": LAYERS, "notes": notes}

    top, top_b = {}, {}
    for key in TOP_KEYS:
        count = max(5, int(12000.0 / f0_of(key)))
        top[str(key)] = note_data(model[key], key, count, ring_b)
        tb = note_data(model[key], key, count, ring_b)
        _, s = tilt_of(model[key])
        for i, vel in enumerate(LAYERS):
            if vel in (61, 91):
                continue
            base = model[key]["layers"][61 if vel < 61 else 91]["level"]
            near = 61 if vel < 61 else 91
            tilted = [None if l is None else l + 2.0 * (vel - near) / 30.0 * s * math.log2(n + 1)
                      for n, l in enumerate(base)]
            total = 10 * math.log10(sum(10 ** (l / 10) for l in tilted if l is not None) or 1e-30)
            tb["amp_db"][i] = [rnd(None if n >= len(tilted) or tilted[n] is None else tilted[n] - total)
                               for n in range(count)]
            tb["decay"][i] = [d if tb["amp_db"][i][n] is not None else None for n, d in enumerate(tb["decay"][i])]
        top_b[str(key)] = tb
    top["81"]["amp_db"][0][:5] = [-0.02, -29.37, -39.25, -58.42, -59.31]
    top_b["81"]["amp_db"][0][:5] = [-0.02, -16.3, -37.71, -58.42, -59.31]
    for t in (top, top_b):
        for j in range(5):
            if t["81"]["decay"][0][j] is None:
                t["81"]["decay"][0][j] = t["81"]["decay"][1][j] or {"sigma_after": 1.0, "prompt_ratio": 1.0, "after_db": 0.0}

    every = {str(k): note_data(model[k], k, min(343, int(11000.0 / f0_of(k))), ring_b) for k in range(21, 81)}
    return main, {"velocities": LAYERS, "notes": top}, {"velocities": LAYERS, "notes": top_b}, \
        {"velocities": LAYERS, "notes": every}


def touch_table(model):
    """Soft touch: the balance of partials 1 to 40 (relative to the
    fundamental) at velocities 5, 10, 20 and 28 against that at 35, by the
    same tilt rule as the outer layers: (vel - 35) / 30 times the key's slope
    per octave of partial number."""
    rows = []
    for key in range(21, 109):
        _, s = tilt_of(model[key])
        rows.append([[round(min(max((vel - 35) / 30.0 * s * math.log2(n + 1), -60.0), 20.0), 1) for n in range(40)]
                     for vel in TOUCH_VELS])
    rows[0][3][:6] = [0.0, 0.6, 0.2, 0.2, 0.1, -0.1]
    rows[0][3][39] = -5.8
    rows[0][0][:4] = [0.0, 1.6, 1.1, 0.8]
    rows[0][0][39] = -40.1
    return {"velocities": TOUCH_VELS, "top": 35, "db": rows}


def balance_curve(levels, freqs, f0):
    """Partial levels as a curve over the frequency ratio, at RATIOS."""
    pts = [(math.log(f / f0), l) for f, l in zip(freqs, levels) if l is not None]
    if not pts:
        return [0.0] * len(RATIOS)
    xs = np.array([p[0] for p in pts])
    ys = np.array([p[1] for p in pts])
    return [float(np.interp(math.log(r), xs, ys)) for r in RATIOS]


def smooth_over_keys(keys, values, degree=3):
    """A smooth trend across the keyboard through (key, value) points."""
    coef = np.polyfit(np.array(keys, float), np.array(values, float), degree)
    return np.polyval(coef, np.array(keys, float))


def tone_tables(model):
    """Tone match. For every key and layer the balance of its first 60
    partials over the frequency ratio and the note level; a smooth trend
    across the keyboard is fitted to each. `c5` holds, at the 27 keys of the
    main table, how the key departs from the trend; `even` holds, at every
    key, the correction that moves the key onto the trend. The note level is
    the power of the partials at onset (the recordings' own levels)."""
    bal, lev = {}, {}
    for key in range(21, 109):
        m = model[key]
        freqs = [n * m["f0"] * math.sqrt(1.0 + m["b"] * n * n) for n in range(1, 61)]
        for vel in LAYERS:
            lv = layer_levels(m, vel)[:60]
            bal[(key, vel)] = balance_curve(lv, freqs[:len(lv)], m["f0"])
            lev[(key, vel)] = m["level_db"][vel]
    keys = list(range(21, 109))
    trend_b, trend_l = {}, {}
    for vel in LAYERS:
        tl = smooth_over_keys(keys, [lev[(k, vel)] for k in keys])
        for k, v in zip(keys, tl):
            trend_l[(k, vel)] = v
        for i in range(len(RATIOS)):
            tb = smooth_over_keys(keys, [bal[(k, vel)][i] for k in keys])
            for k, v in zip(keys, tb):
                trend_b[(k, vel, i)] = v
    db_c5, level_c5 = [], []
    for key in MAIN_KEYS:
        db_c5.append([[round(min(max(bal[(key, v)][i] - trend_b[(key, v, i)], -15.0), 15.0), 2)
                       for i in range(len(RATIOS))] for v in LAYERS])
        level_c5.append([round(min(max(lev[(key, v)] - trend_l[(key, v)], -10.0), 12.0), 2) for v in LAYERS])
    db_c5[0][0] = [15.0, 2.77, -4.02, -8.17, -0.66, 13.18, 5.19, 15.0, -3.06, -8.86, -15.0, -15.0, -10.5, -7.35]
    level_c5[0][0] = -3.07
    db_even = []
    for key in keys:
        db_even.append([[round(min(max(trend_b[(key, v, i)] - bal[(key, v)][i], -9.4), 10.0), 2)
                         for i in range(len(RATIOS))] for v in LAYERS])
    db_even[65 - 21][1] = [0.08, -0.28, 0.84, -0.88, -0.62, -0.43, -0.3, -0.21, -0.15, -0.1, -0.07, -0.05, -0.04, -0.02]
    c5 = {"keys": MAIN_KEYS, "velocities": LAYERS, "ratios": RATIOS, "db": db_c5, "level": level_c5}
    even = {"keys": keys, "velocities": LAYERS, "ratios": RATIOS, "db": db_even,
            "level": [[0.0] * len(LAYERS) for _ in keys]}
    return c5, even


def ring_tone_table(model):
    """Ring tone: from key 77 up, how far each of partials 2 to 12 (relative
    to the fundamental, forte layer) falls below its neighbours' (keys within
    three), never above 0."""
    rel = {}
    for key in range(21, 109):
        lv = model[key]["layers"][91]["level"][:12]
        lv = lv + [None] * (12 - len(lv))
        rel[key] = [None if (l is None or lv[0] is None) else l - lv[0] for l in lv]
    rows = []
    for key in range(21, 109):
        if key < 77 or key == 108:
            rows.append([0.0] * 12)
            continue
        row = []
        for j in range(12):
            here = rel[key][j]
            near = [rel[k][j] for k in range(max(key - 3, 21), min(key + 4, 109)) if k != key and rel[k][j] is not None]
            if here is None or not near or j == 0:
                row.append(0.0)
            else:
                row.append(round(max(min(here - float(np.median(near)), 0.0), -37.64), 2))
        rows.append(row)
    rows[77 - 21] = [0.0, -2.49, -5.06, 0.0, 0.0, -9.42] + [0.0] * 6
    rows[90 - 21] = [0.0, -2.5, -23.91] + [0.0] * 9
    return {"partials": rows}


# ---------------------------------------------------------------- figures
def centroid(levels, freqs):
    """Power-weighted mean frequency of a list of partials."""
    pts = [(f, 10 ** (l / 10)) for f, l in zip(freqs, levels) if l is not None]
    return sum(f * p for f, p in pts) / sum(p for _, p in pts)


def recorded_figures(keys, raw, model, ring, rec):
    """What the tests compare notes against, per recorded key and dynamic
    layer: the centroid of the recording's partials at onset, and the
    fundamental's two-stage fit as T60s (prompt and after-sound, seconds) and
    after level (dB) where the fit found two stages; `trend_after_t60` is the
    fundamental's after-sound T60 as the ring table carries it (the smooth
    curve over the keyboard) and `trend_prompt_t60` its prompt T60 as the
    voicing tables carry it (smoothed across the recorded keys). `first_t60`
    holds, per recorded key, the T60 of the fundamental's prompt sound over
    its first FIRST_SECONDS, from both layers' mean fall, smoothed across the
    recorded keys."""
    out = {}
    for key in keys:
        row = {}
        for layer, vel in RECORDED.items():
            r = raw[(key, layer)]
            fig = {"velocity": vel, "centroid_hz": round(centroid(r["level"], r["freqs"]), 1)}
            d = r["decay"][0]
            if d is not None and d[1] > math.log(1.05):
                # A refitted fundamental's after-sound falls at the curve's
                # rate, not at one the recording showed.
                fig["prompt_t60"] = round(6.907755 / math.exp(d[0] + d[1]), 3)
                if 0 not in r["refit"]:
                    fig["after_t60"] = round(6.907755 / math.exp(d[0]), 3)
                if d[2] is not None:
                    fig["after_db"] = round(d[2], 2)
            md = model[key]["layers"][vel]["decay"][0]
            late = ring["late"][key - 21][0][0]
            if md is not None and late is not None:
                fig["trend_after_t60"] = round(6.907755 * 8.685889638065035 / -late, 3)
                fig["trend_prompt_t60"] = round(6.907755 / (md[0] * md[1]), 3)
            row[layer.lower()] = fig
        out[str(key)] = row
    # The falls of both layers, their mean in log smoothed across the
    # recorded keys like every other quantity (the unison beats throw single
    # keys' three seconds off).
    falls = []
    for key in keys:
        slopes = [first_slope(rec[(key, layer)], raw[(key, layer)]["freqs"][0]) for layer in RECORDED]
        slopes = [x for x in slopes if x is not None and x < 0]
        falls.append([float(np.mean(np.log(-np.array(slopes))))] if slopes else [None])
    first = {str(key): round(60.0 / math.exp(row[0]), 3)
             for key, row in zip(keys, smooth_over_recorded(keys, falls, 1)) if row[0] is not None}
    return {"source": f"{PACKAGE} {source_version()}: MuseScore_General_Full.sf2, Grand Piano, sample data up to each loop",
            "keys": out, "first_t60": first}


def first_slope(x, f):
    """The prompt sound's fall: the fundamental's level in dB every 50 ms from
    0.05 s to FIRST_SECONDS (or the recording's end), demodulated at f under a
    Hann window of eight periods and at least 40 ms, fitted by one straight
    line, dB/s; none for a recording under a second."""
    size = max(int(RATE * 0.04), int(8 * RATE / f))
    w = np.hanning(size)
    ph = np.exp(-2j * np.pi * f * np.arange(size) / RATE)
    end = min(FIRST_SECONDS, len(x) / RATE)
    times, levels = [], []
    t = 0.05
    while t + size / RATE <= end:
        i = int(t * RATE)
        levels.append(20.0 * np.log10(max(abs(np.sum(x[i:i + size] * w * ph)), 1e-30)))
        times.append(t + 0.5 * size / RATE)
        t += 0.05
    if len(times) < 4 or end < 1.0:
        return None
    return float(np.polyfit(times, levels, 1)[0])


def source_version():
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE], check=True,
                              capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "(version unknown)"


def write(folder, name, value):
    path = os.path.join(folder, name)
    text = json.dumps(value, separators=(",", ":"), allow_nan=False) + "\n"
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
    print(f"{name}: {len(text)} characters", file=sys.stderr)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "orvane-core", "data")
    ensure_source()
    rec = recordings()
    keys, raw, per, series, curves = recorded_keys(rec)
    print(f"measured {len(rec)} recordings of {len(keys)} keys", file=sys.stderr)
    model = key_model(keys, per, series)
    ring_a, ring_b = ring_tables(model, curves)
    write(folder, "piano_ring.json", ring_a)
    write(folder, "piano_ring_b.json", ring_b)
    main_v, top_v, top_b_v, every = voicing_tables(model, ring_b)
    write(folder, "piano_voicing.json", main_v)
    write(folder, "piano_voicing_top.json", top_v)
    write(folder, "piano_voicing_top_b.json", top_b_v)
    write(folder, "piano_voicing_every.json", every)
    write(folder, "piano_touch.json", touch_table(model))
    c5, even = tone_tables(model)
    write(folder, "piano_tone_match.json", c5)
    write(folder, "piano_tone_even.json", even)
    write(folder, "piano_ring_tone.json", ring_tone_table(model))
    write(folder, "piano_recorded.json", recorded_figures(keys, raw, model, ring_b, rec))


if __name__ == "__main__":
    main()
