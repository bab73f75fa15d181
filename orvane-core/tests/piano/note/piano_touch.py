#!/usr/bin/python3
"""Measures single piano notes beside the recorded grand they were measured
from, with numpy alone.

  piano_touch.py FOLDER RATE SECONDS KEYS VELOCITIES RECORDED

FOLDER holds our renders as raw stereo f32 files named KEY_VELOCITY.f32, each
struck at its first frame and released later. The recorded grand (bank 0,
program 0 of MuseScore_General_Full.sf2) plays the same notes through
fluidsynth, dry, one file a velocity, the notes SECONDS apart. RECORDED is the
measuring tool's piano_recorded.json. Each measured note prints one line,

  ours|grand KEY VELOCITY centroid_hz high_db low_db first_t60 end_db

and each key of KEYS one line `want KEY first_t60` with the tool's figure;
a table per key follows for the reader.

  centroid_hz  spectral centroid (magnitude-weighted) of the first 0.5 s
  high_db      share of the energy above 5 kHz in the first 50 ms, dB
  low_db       energy below 150 Hz over the fundamental's (0.5 s), dB
  first_t60    the fundamental's T60 from a straight fit of its level in dB
               over 0.05 to 3 s, s
  end_db       the last 10 ms's peak against the note's peak, dB
"""
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

SOUNDFONT = '/usr/share/sounds/sf2/MuseScore_General_Full.sf2'


def f0_of(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


def db(x):
    return 10.0 * np.log10(max(x, 1e-30))


def spectrum(x, rate, t0, t1):
    seg = x[int(t0 * rate):int(t1 * rate)]
    w = np.hanning(len(seg))
    return np.fft.rfftfreq(len(seg), 1.0 / rate), np.abs(np.fft.rfft(seg * w))


def fundamental(x, rate, key):
    # The strongest line of the first 0.5 s within a quarter of a tone of
    # the tempered pitch (stretch tuning moves it a few cents at most), from
    # a spectrum padded to a tenth of a hertz.
    seg = x[:int(0.5 * rate)]
    n = 1 << int(np.ceil(np.log2(rate * 10)))
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    mag = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    f0 = f0_of(key)
    band = (freqs > f0 / 2 ** (1 / 24)) & (freqs < f0 * 2 ** (1 / 24))
    return freqs[band][np.argmax(mag[band])]


def level_track(x, rate, f, t1):
    # The fundamental's level in dB in 50-ms steps: a Hann window of at
    # least eight periods and 40 ms, demodulated at f.
    size = max(int(rate * 0.04), int(8 * rate / f))
    w = np.hanning(size)
    times, levels = [], []
    t = 0.05
    while t + size / rate <= t1:
        i = int(t * rate)
        seg = x[i:i + size]
        ph = np.exp(-2j * np.pi * f * np.arange(size) / rate)
        levels.append(20.0 * np.log10(max(abs(np.sum(seg * w * ph)), 1e-30)))
        times.append(t + 0.5 * size / rate)
        t += 0.05
    return np.array(times), np.array(levels)


def first_t60(x, rate, key, f):
    t, y = level_track(x, rate, f, min(3.0, len(x) / rate))
    if len(t) < 4:
        return float('nan')
    slope = np.polyfit(t, y, 1)[0]
    return 60.0 / -slope if slope < 0 else float('inf')


def measures(stereo, rate, key):
    x = stereo.mean(axis=1)
    freqs, mag = spectrum(x, rate, 0.0, 0.5)
    centroid = float(np.sum(freqs * mag) / max(np.sum(mag), 1e-30))
    f, m = spectrum(x, rate, 0.0, 0.05)
    p = m * m
    high = db(np.sum(p[f > 5000.0]) / max(np.sum(p), 1e-30))
    power = mag * mag
    f1 = fundamental(x, rate, key)
    near = (freqs > f1 / 2 ** (1 / 24)) & (freqs < f1 * 2 ** (1 / 24))
    low = db(np.sum(power[freqs < 150.0]) / max(np.sum(power[near]), 1e-30))
    peak = np.max(np.abs(stereo))
    tail = np.max(np.abs(stereo[-int(0.01 * rate):]))
    end = 20.0 * np.log10(max(tail, 1e-30) / max(peak, 1e-30))
    return centroid, high, low, first_t60(x, rate, key, f1), end


def midi_file(keys, velocity, seconds):
    # One track at 1000 ticks a second (tempo 1 s a beat, 1000 ticks a
    # beat): program 0, then each key struck for seconds - 1 s.
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)

    held = int((seconds - 1.0) * 1000)
    track = vlq(0) + bytes([0xFF, 0x51, 3, 0x0F, 0x42, 0x40]) + vlq(0) + bytes([0xC0, 0])
    gap = 0
    for key in keys:
        track += vlq(gap) + bytes([0x90, key, velocity]) + vlq(held) + bytes([0x80, key, 0])
        gap = int(seconds * 1000) - held
    track += vlq(gap) + bytes([0xFF, 0x2F, 0])
    head = b'MThd' + (6).to_bytes(4, 'big') + (0).to_bytes(2, 'big') + (1).to_bytes(2, 'big') + (1000).to_bytes(2, 'big')
    return head + b'MTrk' + len(track).to_bytes(4, 'big') + track


def grand(folder, rate, seconds, keys, velocity):
    mid = os.path.join(folder, 'grand_%d.mid' % velocity)
    raw = os.path.join(folder, 'grand_%d.f32' % velocity)
    with open(mid, 'wb') as out:
        out.write(midi_file(keys, velocity, seconds))
    subprocess.run(['fluidsynth', '-ni', '-q', '-R', '0', '-C', '0', '-g', '1.0', '-r', str(int(rate)),
                    '-T', 'raw', '-O', 'float', '-F', raw, SOUNDFONT, mid], check=True,
                   stdout=subprocess.DEVNULL)
    x = np.fromfile(raw, dtype='<f4').astype(np.float64).reshape(-1, 2)
    os.remove(mid)
    os.remove(raw)
    step = int(round(seconds * rate))
    out = {}
    for i, key in enumerate(keys):
        note = x[i * step:(i + 1) * step]
        # fluidsynth ends each note with its release: the file's last 10 ms
        # is measured at the note's own end, where the next would start.
        out[key] = measures(note, rate, key)
    return velocity, out


def ours(folder, rate, key, velocity):
    path = os.path.join(folder, '%d_%d.f32' % (key, velocity))
    x = np.fromfile(path, dtype='<f4').astype(np.float64).reshape(-1, 2)
    return key, velocity, measures(x, rate, key)


def wanted(recorded, key):
    # The tool's first-stage T60 by key, straight between recorded keys.
    rows = json.load(open(recorded)).get("first_t60", {})
    if not rows:
        return float("nan")
    ks = sorted(int(k) for k in rows)
    return float(np.interp(key, ks, [rows[str(k)] for k in ks]))


def main(args):
    folder, rate, seconds = args[0], float(args[1]), float(args[2])
    keys = [int(k) for k in args[3].split(',')]
    velocities = [int(v) for v in args[4].split(',')]
    with ThreadPoolExecutor(max_workers=8) as pool:
        theirs = dict(pool.map(lambda v: grand(folder, rate, seconds, keys, v), velocities))
        mine = list(pool.map(lambda kv: ours(folder, rate, *kv), [(k, v) for k in keys for v in velocities]))
    table = {}
    for key, velocity, m in mine:
        table[(key, velocity)] = m
        print('ours %d %d %.3f %.3f %.3f %.4f %.3f' % ((key, velocity) + m))
    for velocity in velocities:
        for key in keys:
            print('grand %d %d %.3f %.3f %.3f %.4f %.3f' % ((key, velocity) + theirs[velocity][key]))
    for key in keys:
        print('want %d %.4f' % (key, wanted(args[5], key)))
    names = ('centroid Hz', 'above 5 kHz dB', 'below 150 Hz dB', 'first T60 s', 'end dB')
    for key in keys:
        sys.stderr.write('key %d (first T60 measured from the recording %.2f s)\n' % (key, wanted(args[5], key)))
        sys.stderr.write('  %-16s' % 'velocity' + ''.join('%17d' % v for v in velocities) + '\n')
        for i, name in enumerate(names):
            cells = ''.join('%8.1f /%7.1f' % (table[(key, v)][i], theirs[v][key][i]) for v in velocities)
            sys.stderr.write('  %-16s%s\n' % (name, cells))
    sys.stderr.write('(each cell: ours / the recorded grand through fluidsynth)\n')


main(sys.argv[1:])
