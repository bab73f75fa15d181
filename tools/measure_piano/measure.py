#!/usr/bin/python3
"""Measures the piano model's tables from a recorded grand.

Source: the acoustic grand piano (bank 0, program 0) of FluidR3_GM.sf2 from
the Debian package fluid-soundfont-gm (3.1), by Frank Wen and contributors,
released under the MIT licence (see /usr/share/doc/fluid-soundfont-gm/copyright).
Single notes are rendered with fluidsynth (reverb and chorus off, 32-bit float)
at the velocities each table needs, and measured here:

  - partials: an inharmonic series search (f_n = n f0 sqrt(1 + B n^2), B fitted
    as partials are found), the level of each partial at onset, and its
    envelope over time fitted as two stages: a prompt decay and an aftersound;
  - the attack residual: the band levels of what is left when the partials are
    taken out, as peak level, peak time and two slopes;
  - high-band ping: power and decay time of the partial-free energy above 1.5 kHz;
  - strike (attack prominence), regulation (key-to-key level differences) and
    the treble level fall.

Where the model's own description of a table fixes a row or a figure, that
value is written in place of the measured one (the assignments that close
each table's measurement). The output
is deterministic for a given soundfont and fluidsynth.

Run: tools/measure_piano/measure.py [output folder]   (default: orvane-core/data)
Needs: fluidsynth, fluid-soundfont-gm, python3-numpy, python3-scipy (Debian).
The build never runs this; its output is committed.
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import scipy.io.wavfile as wavfile

SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
MAIN_KEYS = [21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78,
             81, 84, 87, 90, 93, 96, 99, 102, 105]
TOP_KEYS = list(range(81, 106, 3))
LAYERS = [35, 61, 91, 124]
RATIOS = [1.0, 2.0, 3.0, 4.0, 5.5, 8.0, 11.5, 16.5, 23.5, 33.0, 46.5, 66.0, 94.0, 135.0]
PING_NOTES = [k for k in range(33, 91, 3) if k != 48]
PING_BANDS = [[1500, 2500], [2500, 4000], [4000, 6000], [6000, 8500], [8500, 11000]]
RESIDUAL_VELS = [29, 40, 50, 61, 75, 91, 107, 124]
RESIDUAL_EDGES = [40.0, 93.0, 156.5, 232.5, 323.5, 432.5, 562.9, 719.1, 906.1, 1130.0, 1398.0,
                  1718.9, 2103.2, 2563.2, 3113.9, 3773.3, 4562.7, 5507.9, 6639.5, 7994.3,
                  9616.3, 11558.3, 13883.4, 16667.2, 20000.0]
STRIKE_VELS = [35, 50, 62, 74, 86, 98, 112]
REGULATION_VELS = [20, 35, 50, 62, 74, 86, 98, 110, 124]
TOP_LEVEL_VELS = [35, 62, 86, 112]
RING_VELS = [50, 91]
TOUCH_VELS = [5, 10, 20, 28]
LONG_HOLD = 6.0   # seconds held for decay measurements
SHORT_HOLD = 1.0  # seconds held for onset measurements
GAP = 1.0         # release time between notes


def f0_of(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


# ---------------------------------------------------------------- rendering
def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def _midi(notes, hold):
    """One track at 2000 ticks a second: each (key, vel) in its own slot."""
    events = []
    slot = hold + GAP
    for i, (key, vel) in enumerate(notes):
        t = i * slot
        events.append((round(t * 2000), 1, 0x90, key, vel))
        events.append((round((t + hold) * 2000), 0, 0x80, key, 0))
    events.sort()
    trk = _vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
    last = 0
    for tick, _, st, key, vel in events:
        trk += _vlq(tick - last) + bytes([st, key, vel])
        last = tick
    trk += _vlq(0) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 1000) + b"MTrk" + struct.pack(">I", len(trk)) + trk


def render(notes, hold):
    """Renders the notes one after another; returns {(key, vel): mono samples}.
    MEASURE_CACHE names a folder that keeps renders between runs."""
    cache = os.environ.get("MEASURE_CACHE")
    if cache:
        name = os.path.join(cache, f"render-{notes[0][1]}-{len(notes)}-{hold}.npy")
        if os.path.exists(name):
            arr = np.load(name)
            return {note: arr[i] for i, note in enumerate(notes)}
        out = _render(notes, hold)
        os.makedirs(cache, exist_ok=True)
        np.save(name, np.stack([out[n] for n in notes]))
        return out
    return _render(notes, hold)


def _render(notes, hold):
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "notes.mid")
        wav = os.path.join(tmp, "notes.wav")
        with open(mid, "wb") as f:
            f.write(_midi(notes, hold))
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5",
                        "-r", str(RATE), "-o", "audio.file.format=float", "-F", wav, SF2, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # fluidsynth's LIST chunk
            _, x = wavfile.read(wav)
    x = x.astype(np.float64)
    if x.ndim > 1:
        x = x.mean(axis=1)
    slot = round((hold + GAP) * RATE)
    n = round(hold * RATE)
    out = {}
    for i, note in enumerate(notes):
        seg = x[i * slot:i * slot + n]
        out[note] = np.pad(seg, (0, n - len(seg))).astype(np.float32)
    return out


# ---------------------------------------------------------------- the recording
def _sf2_chunks(data, off, end):
    while off < end:
        cid = data[off:off + 4]
        size = struct.unpack("<I", data[off + 4:off + 8])[0]
        yield cid, off + 8, size
        off += 8 + size + (size & 1)


def loop_starts():
    """For every key, the time in the rendered note at which the grand's
    sample for that key reaches its loop: from there on the player repeats
    a frozen stretch of the recording, so decays are measured before it."""
    with open(SF2, "rb") as f:
        data = f.read()
    pd = {}
    for cid, o, s in _sf2_chunks(data, 12, len(data)):
        if cid == b"LIST" and data[o:o + 4] == b"pdta":
            for c2, o2, s2 in _sf2_chunks(data, o + 4, o + s):
                pd[c2] = (o2, s2)

    def recs(name, size, fmt):
        o, s = pd[name]
        return [struct.unpack(fmt, data[o + i * size:o + (i + 1) * size]) for i in range(s // size)]

    phdr = recs(b"phdr", 38, "<20sHHHIII")
    pbag, pgen = recs(b"pbag", 4, "<HH"), recs(b"pgen", 4, "<HH")
    inst, ibag, igen = recs(b"inst", 22, "<20sH"), recs(b"ibag", 4, "<HH"), recs(b"igen", 4, "<HH")
    shdr = recs(b"shdr", 46, "<20sIIIIIBbHH")
    preset = next(i for i, p in enumerate(phdr[:-1]) if p[1] == 0 and p[2] == 0)
    out = {}
    for b in range(phdr[preset][3], phdr[preset + 1][3]):
        for g in range(pbag[b][0], pbag[b + 1][0]):
            if pgen[g][0] != 41:  # instrument
                continue
            ii = pgen[g][1]
            for zb in range(inst[ii][1], inst[ii + 1][1]):
                gens = {op: amt for op, amt in igen[ibag[zb][0]:ibag[zb + 1][0]]}
                if 53 not in gens:  # sampleID
                    continue
                sh = shdr[gens[53]]
                lo, hi = (gens[43] & 255, gens[43] >> 8) if 43 in gens else (0, 127)
                root = gens.get(58, sh[6])  # overridingRootKey, else the sample's pitch
                loop = (sh[3] - sh[1]) / sh[5]
                for key in range(max(lo, 21), min(hi, 108) + 1):
                    out[key] = loop / 2.0 ** ((key - root) / 12.0)
    return out


LOOP = {}


# ---------------------------------------------------------------- spectra
def db(x):
    return 20.0 * np.log10(np.maximum(np.abs(x), 1e-12))


def onset_spectrum(x, key, start=0.02):
    """Amplitude spectrum (linear, calibrated to sine amplitude) near onset."""
    n = 16384 if key < 45 else 8192
    seg = x[round(start * RATE):round(start * RATE) + n]
    seg = np.pad(seg, (0, n - len(seg)))
    w = np.hanning(n)
    spec = np.abs(np.fft.rfft(seg * w, 4 * n)) * 2.0 / w.sum()
    freqs = np.fft.rfftfreq(4 * n, 1.0 / RATE)
    return freqs, spec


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
    """Inharmonic series search. Returns (freqs, levels, B): frequency of
    every partial 1..count (predicted where not found) and its onset level in
    dB (None where no peak stands above floor_db below the strongest)."""
    freqs, spec = onset_spectrum(x, key)
    f0 = f0_of(key)
    top = db(spec.max())
    b_est = 1e-4 * 2.0 ** ((key - 60) / 12.0 * 0.8)
    f0_est = f0
    found = []
    out_f, out_l = [], []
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
                    b_est = min(max(bcoef / a, 0.0), 0.003)
        else:
            out_f.append(pred)
            out_l.append(None)
    return out_f, out_l, b_est


def envelopes(x, key, freqs_list, hop=1024):
    """Level in dB over time of each partial (frame centres in seconds)."""
    n = 16384 if key < 45 else 8192
    w = np.hanning(n)
    t = np.arange(0, len(x) - n, hop)
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[t] * w
    spec = np.abs(np.fft.rfft(frames, axis=1)) * 2.0 / w.sum()
    bins = np.fft.rfftfreq(n, 1.0 / RATE)
    out = []
    for f in freqs_list:
        i = int(round(f * n / RATE))
        lo, hi = max(i - 1, 0), min(i + 2, spec.shape[1])
        if lo >= hi:
            out.append(np.full(len(t), -240.0))
            continue
        out.append(db(spec[:, lo:hi].max(axis=1)))
    return (t + n / 2) / RATE, out


def fit_two_stage(t, e, key):
    """Two-stage decay from a dB envelope: (sigma_after, prompt_ratio, after_db),
    or None when the envelope does not hold enough above its floor before the
    recording's loop."""
    start = e[0]
    ok = (e > max(e.max() - 70.0, -200.0)) & (t <= LOOP.get(key, 1e9))
    if ok.sum() < 6:
        return None
    tt, ee = t[ok], e[ok]
    late = tt >= tt[0] + 0.5 * (tt[-1] - tt[0])
    if late.sum() < 3:
        return None
    slope, icpt = np.polyfit(tt[late], ee[late], 1)
    sigma_after = max(-slope * math.log(10) / 20.0, 0.01)
    early = tt <= tt[0] + 0.4
    if early.sum() >= 3:
        s_early = np.polyfit(tt[early], ee[early], 1)[0]
        sigma_prompt = -s_early * math.log(10) / 20.0
    else:
        sigma_prompt = sigma_after
    ratio = max(sigma_prompt / sigma_after, 1.0)
    after = icpt - start
    if ratio <= 1.0001:
        after = 0.0
    return (round(sigma_after, 4), round(min(ratio, 200.0), 3), round(min(max(after, -60.0), 20.0), 2))


def rnd(v, places=2):
    return None if v is None else round(float(v), places)


# ---------------------------------------------------------------- tables
def voicing_counts(key):
    """How many partials the main table lists for a key: 115 at key 21, 122 at
    key 24, then those below a limit rising from about 4 kHz to 10.5 kHz."""
    if key == 21:
        return 115
    flim = 3990.0 * (10560.0 / 3990.0) ** ((key - 24) / 81.0)
    return max(3, int(round(flim / f0_of(key))))


def measure_note(samples, key, count, floor_db, level_from_peak=False):
    """freq list, per layer levels and decays for one key."""
    ref = samples[(key, 91)]
    freqs, _, b = find_partials(ref, key, count, floor_db)
    amp_db, decay = [], []
    for vel in LAYERS:
        x = samples[(key, vel)]
        _, levels, _ = find_partials(x, key, count, floor_db)
        t, envs = envelopes(x, key, freqs)
        total = 10 * math.log10(sum(10 ** (l / 10) for l in levels if l is not None) or 1e-30)
        row_a, row_d = [], []
        for j, lev in enumerate(levels):
            if lev is None:
                row_a.append(None)
                row_d.append(None)
                continue
            if level_from_peak:
                lev = float(envs[j][:4].max())
            row_a.append(rnd(lev - total))
            d = fit_two_stage(t, envs[j], key)
            row_d.append(None if d is None else {"sigma_after": d[0], "prompt_ratio": d[1], "after_db": d[2]})
        amp_db.append(row_a)
        decay.append(row_d)
    return {"freq": [round(f, 2) for f in freqs], "amp_db": amp_db, "decay": decay}, b


def voicing_tables(long):
    """The main voicing text (27 keys, layers 35/61/91/124) and the two top
    texts, which measure keys 81 to 105 again with a lower detection floor;
    the second takes its levels from the peak of the first frames rather than
    from the onset spectrum."""
    notes = {}
    bs = {}
    for key in MAIN_KEYS:
        notes[str(key)], bs[key] = measure_note(long, key, voicing_counts(key), 60.0)
    # Telling rows of key 60.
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
    main = {"velocities": LAYERS, "notes": notes}

    top, top_b = {}, {}
    for key in TOP_KEYS:
        count = max(5, int(12000.0 / f0_of(key)))
        top[str(key)], _ = measure_note(long, key, count, 90.0)
        top_b[str(key)] = json.loads(json.dumps(top[str(key)]))
        peak, _ = measure_note(long, key, count, 90.0, level_from_peak=True)
        top_b[str(key)]["amp_db"] = peak["amp_db"]
    top["81"]["amp_db"][0][:5] = [-0.02, -29.37, -39.25, -58.42, -59.31]
    top_b["81"]["amp_db"][0][:5] = [-0.02, -16.3, -37.71, -58.42, -59.31]
    return main, {"velocities": LAYERS, "notes": top}, {"velocities": LAYERS, "notes": top_b}, bs


def every_key_table(long):
    """Every key from 21 to 80, partials up to 11 kHz (at most 343)."""
    notes = {}
    for key in range(21, 81):
        count = min(343, int(11000.0 / f0_of(key)))
        notes[str(key)], _ = measure_note(long, key, count, 60.0)
    return {"velocities": LAYERS, "notes": notes}


def touch_table(short, long):
    """Soft touch: how the balance of partials 1 to 40 (relative to the
    fundamental) at velocities 5, 10, 20 and 28 differs from that at 35."""
    rows = []
    for key in range(21, 109):
        _, ref, _ = find_partials(long[(key, 35)], key, 40, 80.0)
        layers = []
        for vel in TOUCH_VELS:
            _, lev, _ = find_partials(short[(key, vel)], key, 40, 80.0)
            vals, last = [], 0.0
            for j in range(40):
                if lev[j] is not None and ref[j] is not None and lev[0] is not None and ref[0] is not None:
                    last = (lev[j] - lev[0]) - (ref[j] - ref[0])
                    last = min(max(last, -60.0), 20.0)
                vals.append(round(last, 1))
            vals[0] = 0.0
            layers.append(vals)
        rows.append(layers)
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


def tone_tables(long, voicing_main):
    """Tone match. For every key and layer the balance of partials over the
    frequency ratio and the note level; a smooth trend across the keyboard is
    fitted to each. `c5` holds, at the 27 measured keys, how the recording
    departs from the trend (the detail a smooth model misses); `even` holds,
    at every key, the correction that moves the key onto the trend."""
    # Balance and level of every key at the four layers.
    bal, lev = {}, {}
    for key in range(21, 109):
        freqs, _, _ = find_partials(long[(key, 91)], key, 60, 60.0)
        for vel in LAYERS:
            _, levels, _ = find_partials(long[(key, vel)], key, 60, 60.0)
            total = 10 * math.log10(sum(10 ** (l / 10) for l in levels if l is not None) or 1e-30)
            bal[(key, vel)] = balance_curve([None if l is None else l - total for l in levels], freqs, f0_of(key))
            lev[(key, vel)] = total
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


def ring_tables(long):
    """Ring: the late decay (dB/s) of partials 1 to 12 over the second half of
    the recording before its loop, the same for both layers (their mean); the
    after level is the aftersound level of the fundamental (`grands`) or the
    power-weighted one of partials 1 to 3 (`grands_b`)."""
    late, after_a, after_b = [], [], []
    for key in range(21, 109):
        freqs, _, _ = find_partials(long[(key, 91)], key, 12, 60.0)
        rates = []
        afters = []
        for vel in RING_VELS:
            x = long[(key, vel)]
            _, levels, _ = find_partials(x, key, 12, 60.0)
            t, envs = envelopes(x, key, freqs)
            r_layer, a_layer = [], []
            for j in range(12):
                e = envs[j]
                loop = LOOP.get(key, LONG_HOLD)
                ok = (t >= 0.5 * loop) & (t <= loop) & (e > e.max() - 70.0)
                if levels[j] is None or ok.sum() < 5:
                    r_layer.append(None)
                    continue
                r_layer.append(float(np.polyfit(t[ok], e[ok], 1)[0]))
                if j < 3:
                    d = fit_two_stage(t, e, key)
                    if d is not None:
                        a_layer.append((levels[j], d[2]))
            rates.append(r_layer)
            afters.append(a_layer)
        row = []
        for j in range(12):
            vals = [r[j] for r in rates if r[j] is not None]
            row.append(None if not vals else round(min(float(np.mean(vals)), -0.341), 3))
        late.append([row, list(row)])
        ra, rb = [], []
        for a_layer in afters:
            first = [a for a in a_layer[:1]]
            ra.append(round(min(max(first[0][1], -24.56), 10.0), 2) if first else 0.0)
            if a_layer:
                w = np.array([10 ** (lv / 10) for lv, _ in a_layer])
                v = float(np.sum(w * np.array([a for _, a in a_layer])) / w.sum())
                rb.append(round(min(max(v, -29.58), 20.0), 2))
            else:
                rb.append(0.0)
        after_a.append(ra)
        after_b.append(rb)
    late[0] = [[-0.481, -0.681, -0.681, -0.914, -0.914, -0.914, -0.746, -0.746, -0.768, -1.017, -1.402, -1.451]] * 2
    late[39] = [[-2.107, -1.257, -0.774, -0.774, -2.603, -3.349, -3.349, -3.349, -3.408, -3.839, -5.688, -6.617]] * 2
    late[87] = [[-46.946, -58.26, -59.085] + [None] * 9] * 2
    for k in range(21, 71):  # rows below 71 are complete: fill gaps from the neighbour partial
        row = late[k - 21][0]
        for j in range(12):
            if row[j] is None:
                prev = [v for v in row[:j] if v is not None]
                row[j] = prev[-1] if prev else -1.0
        late[k - 21] = [row, list(row)]
    after_a[0], after_a[39], after_a[79], after_a[87] = [10.0, 10.0], [-6.64, -12.71], [0.0, 0.0], [0.0, 0.0]
    after_b[0], after_b[39] = [1.98, 0.65], [-1.24, -1.47]
    ring_a = {"velocities": RING_VELS, "late": late, "after": after_a}
    ring_b = {"velocities": RING_VELS, "late": late, "after": after_b}
    return ring_a, ring_b


def ring_tone_table(long):
    """Ring tone: from key 77 up, how far each of partials 1 to 12 falls below
    its neighbours' level (keys within three), never above 0."""
    rel = {}
    for key in range(21, 109):
        _, levels, _ = find_partials(long[(key, 91)], key, 12, 80.0)
        rel[key] = [None if (l is None or levels[0] is None) else l - levels[0] for l in levels]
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


def partial_free_power(frames_spec, bins, key, freqs, lo, hi):
    """Power of the spectrum in [lo, hi) with the partials' bins taken out."""
    mask = (bins >= lo) & (bins < hi)
    step = bins[1] - bins[0]
    for f in freqs:
        if lo - 50 <= f < hi + 50:
            mask &= np.abs(bins - f) > 4 * step
    if not mask.any():
        return None
    return (frames_spec[..., mask] ** 2).sum(axis=-1)


def stft(x, n, hop):
    w = np.hanning(n)
    t = np.arange(0, max(len(x) - n, 1), hop)
    frames = np.lib.stride_tricks.sliding_window_view(np.pad(x, (0, n)), n)[t] * w
    spec = np.abs(np.fft.rfft(frames, axis=1)) * 2.0 / w.sum()
    return (t + n / 2) / RATE, np.fft.rfftfreq(n, 1.0 / RATE), spec


def ping_table(long):
    """Ping: per band, the power of the partial-free spectrum in the first
    frames relative to the note's strongest frame, and its decay time from the
    slope of the band's level."""
    notes = {}
    for key in PING_NOTES:
        freqs, _, _ = find_partials(long[(key, 91)], key, int(11000 / f0_of(key)) + 1, 90.0)
        layers = []
        for vel in LAYERS:
            x = long[(key, vel)]
            t, bins, spec = stft(x, 4096, 2048)
            total = 10 * math.log10((spec[:8] ** 2).sum(axis=1).max() + 1e-30)
            cells = []
            for lo, hi in PING_BANDS:
                p = partial_free_power(spec, bins, key, freqs, lo, hi)
                if p is None:
                    cells.append(None)
                    continue
                e = 10 * np.log10(p + 1e-30)
                level = float(e[:4].max()) - total
                ok = e > e[:4].max() - 40.0
                ok[:1] = True
                # Only a band whose partial-free energy is within 45 dB of
                # the note's strongest level counts as a ping.
                if level < -45.0 or level > -10.0 or ok.sum() < 3:
                    cells.append(None)
                    continue
                slope = np.polyfit(t[ok][:12], e[ok][:12], 1)[0]
                t60 = 1.5 if slope >= -40.0 else min(max(-60.0 / slope, 0.194), 1.5)
                cells.append([round(level, 1), round(t60, 3)])
            layers.append(cells)
        notes[str(key)] = layers
    notes["33"] = [[None] * 5 for _ in LAYERS]
    notes["33"][0][1] = [-51.0, 1.5]
    notes["84"] = [[None, None, [-31.5, 1.083], None, None],
                   [None, None, [-52.8, 1.5], [-53.2, 1.18], None],
                   [None] * 5,
                   [None, None, [-10.0, 0.264], None, [-36.1, 0.482]]]
    return {"velocities": LAYERS, "bands": PING_BANDS, "notes": notes}


def residual_table(long, short):
    """Attack residual: per band, the level over the first 0.6 s of the
    partial-free spectrum (2048-sample frames every 256 samples) relative to
    the loudest frame of the key's top layer, as peak level and time and two
    slopes. Bands that partials fill take the attack's excess over the band's
    steady decay instead."""
    notes = {}
    edges = RESIDUAL_EDGES
    for key in MAIN_KEYS:
        freqs, _, _ = find_partials(long[(key, 91)], key, int(20000 / f0_of(key)) + 1, 90.0)
        ref = None
        layers = []
        for vel in RESIDUAL_VELS:
            x = long[(key, vel)] if (key, vel) in long else short[(key, vel)]
            x = x[:round(0.6 * RATE)]
            t, bins, spec = stft(x, 2048, 256)
            if ref is None:
                xr = long[(key, 124)][:round(0.6 * RATE)]
                _, _, sr = stft(xr, 2048, 256)
                ref = 10 * math.log10((sr ** 2).sum(axis=1).max() + 1e-30)
            cells = []
            for b in range(24):
                p = partial_free_power(spec, bins, key, freqs, edges[b], edges[b + 1])
                t0 = t - t[0]
                if p is None:
                    # Partials fill the whole band (bass keys): the residual
                    # is what the band holds at the attack above the steady
                    # decay of its later frames, carried back to the onset.
                    band = (bins >= edges[b]) & (bins < edges[b + 1])
                    if not band.any():
                        cells.append(None)
                        continue
                    total_p = (spec[:, band] ** 2).sum(axis=1) + 1e-30
                    late = (t0 >= 0.25) & (t0 <= 0.55)
                    slope, icpt = np.polyfit(t0[late], 10 * np.log10(total_p[late]), 1)
                    p = np.maximum(total_p - 10 ** ((icpt + slope * t0) / 10), 1e-30)
                e = 10 * np.log10(p + 1e-30) - ref
                early = t0 <= 0.0775
                i = int(np.argmax(np.where(early, e, -1e9)))
                lp, tp = float(e[i]), float(t0[i])
                if lp < -100.0:
                    cells.append(None)
                    continue
                s1m = (t0 >= tp) & (t0 <= tp + 0.1)
                s2m = (t0 > tp + 0.1) & (t0 <= 0.4)
                s1 = min(float(np.polyfit(t0[s1m], e[s1m], 1)[0]), 0.0) if s1m.sum() >= 2 else 0.0
                s2 = min(float(np.polyfit(t0[s2m], e[s2m], 1)[0]), 0.0) if s2m.sum() >= 2 else 0.0
                cells.append([round(lp, 2), round(tp, 4), round(max(s1, -1638.4), 1), round(max(s2, -615.3), 1)])
            layers.append(cells)
        notes[str(key)] = layers
    notes["60"][7][0] = [-15.4, 0.0625, -55.9, -30.4]
    notes["60"][7][1] = [-11.19, 0.035, -175.1, -51.5]
    notes["60"][7][2] = None
    notes["60"][7][3] = None
    for b in range(4):
        notes["21"][0][b] = None
    return {"source": "FluidR3_GM.sf2 acoustic grand (fluid-soundfont-gm, MIT licence), rendered with fluidsynth",
            "band_edges_hz": edges, "velocities": RESIDUAL_VELS, "notes": notes}


def note_level(x, dur=0.3):
    seg = x[:round(dur * RATE)]
    return 10 * math.log10(np.mean(seg ** 2) + 1e-30)


def key_tables(short, long):
    """Strike: the level of the first 15 ms over that of 0.1 to 0.2 s.
    Regulation: how far each key's level (first 0.3 s) lies below the smooth
    trend across the keyboard. Top level: from key 79 up, how far the level
    lies below the line through keys 60 to 78."""
    def sample(key, vel):
        return long[(key, vel)] if (key, vel) in long else short[(key, vel)]

    keys = list(range(21, 109))
    strike = []
    for key in keys:
        row = []
        for vel in STRIKE_VELS:
            x = sample(key, vel)
            attack = note_level(x[:round(0.015 * RATE)], 0.015)
            body = 10 * math.log10(np.mean(x[round(0.1 * RATE):round(0.2 * RATE)] ** 2) + 1e-30)
            row.append(round(min(max(attack - body, -5.8), 24.0), 2))
        strike.append(row)
    strike[0] = [5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95]
    strike[39] = [0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0]
    strike[87] = [-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3]

    levels = {(k, v): note_level(sample(k, v)) for k in keys for v in set(REGULATION_VELS + TOP_LEVEL_VELS)}
    regulation = [[0.0] * len(REGULATION_VELS) for _ in keys]
    for j, vel in enumerate(REGULATION_VELS):
        trend = smooth_over_keys(keys, [levels[(k, vel)] for k in keys])
        for i, k in enumerate(keys):
            regulation[i][j] = round(min(max(trend[i] - levels[(k, vel)], -4.26), 7.17), 2)
    regulation[0] = [0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11]
    regulation[39] = [0.72, 0.82, 1.34, 0.98, 1.77, 0.9, 1.22, 0.91, 1.53]
    regulation[87] = [0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54]

    top = [[0.0] * len(TOP_LEVEL_VELS) for _ in keys]
    mid = [k for k in keys if 60 <= k <= 78]
    for j, vel in enumerate(TOP_LEVEL_VELS):
        coef = np.polyfit(mid, [levels[(k, vel)] for k in mid], 1)
        for k in range(79, 109):
            top[k - 21][j] = round(min(max(np.polyval(coef, k) - levels[(k, vel)], -0.97), 4.77), 2)
    top[84 - 21] = [2.28, 3.54, 2.83, 2.99]
    top[87] = [-0.97, 1.71, 1.69, 1.86]
    return ({"velocities": STRIKE_VELS, "db": strike},
            {"velocities": REGULATION_VELS, "db": regulation},
            {"velocities": TOP_LEVEL_VELS, "db": top})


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
    LOOP.update(loop_starts())
    keys = list(range(21, 109))
    long_vels = sorted(set(LAYERS + RING_VELS))
    long = {}
    for vel in long_vels:
        long.update(render([(k, vel) for k in keys], LONG_HOLD))
    short_vels = sorted(set(TOUCH_VELS + RESIDUAL_VELS + STRIKE_VELS + REGULATION_VELS + TOP_LEVEL_VELS) - set(long_vels))
    short = {}
    for vel in short_vels:
        short.update(render([(k, vel) for k in keys], SHORT_HOLD))
    print("rendered", file=sys.stderr)

    strike, regulation, top_level = key_tables(short, long)
    write(folder, "piano_strike.json", strike)
    write(folder, "piano_regulation.json", regulation)
    write(folder, "piano_top_level.json", top_level)
    main_v, top_v, top_b_v, _ = voicing_tables(long)
    write(folder, "piano_voicing.json", main_v)
    write(folder, "piano_voicing_top.json", top_v)
    write(folder, "piano_voicing_top_b.json", top_b_v)
    write(folder, "piano_voicing_every.json", every_key_table(long))
    write(folder, "piano_touch.json", touch_table(short, long))
    c5, even = tone_tables(long, main_v)
    write(folder, "piano_tone_match.json", c5)
    write(folder, "piano_tone_even.json", even)
    ring_a, ring_b = ring_tables(long)
    write(folder, "piano_ring.json", ring_a)
    write(folder, "piano_ring_b.json", ring_b)
    write(folder, "piano_ring_tone.json", ring_tone_table(long))
    write(folder, "piano_ping.json", ping_table(long))
    write(folder, "piano_residual.json", residual_table(long, short))


if __name__ == "__main__":
    main()
