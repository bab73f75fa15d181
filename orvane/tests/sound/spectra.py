# Spectral shares of WAV files, for the built-in presets' rendered test: for
# each file, the share of its power above 4 kHz and between 2.5 and 3.5 kHz,
# and its spectral centroid, from Hann-windowed frames of 4096 samples of the
# mid signal (power summed over frames). Prints one JSON object by file name.
import json
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if width != 2:
        raise SystemExit("expected 16-bit WAV")
    samples = np.frombuffer(raw, dtype="<i2") / 32768.0
    return samples.reshape(-1, channels).mean(axis=1), rate


def shares(path):
    x, rate = read(path)
    n = 4096
    window = np.hanning(n)
    power = np.zeros(n // 2 + 1)
    for start in range(0, len(x) - n + 1, n // 2):
        power += np.abs(np.fft.rfft(x[start:start + n] * window)) ** 2
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    heard = freq >= 20.0
    total = power[heard].sum()
    return {
        "above_4k": float(power[freq >= 4000.0].sum() / total),
        "ring_band": float(power[(freq >= 2500.0) & (freq <= 3500.0)].sum() / total),
        "centroid": float((freq[heard] * power[heard]).sum() / total),
    }


print(json.dumps({p.rsplit("/", 1)[-1]: shares(p) for p in sys.argv[1:]}))
