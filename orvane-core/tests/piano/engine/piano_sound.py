#!/usr/bin/python3
"""Measures piano renders outside the engine: reads 32-bit float WAV files
with numpy and prints what the piano engine's sound tests ask for.

  piano_sound.py peak FILE FROM TO BELOW
      the frequency (Hz) of the strongest spectral peak below BELOW Hz of
      the left channel between FROM and TO seconds
  piano_sound.py decays FILE T1 T2 F...
      for each F (Hz), the amplitude decay rate (1/s) of the left channel's
      component at F between one-second windows centred on T1 and T2
"""
import sys

import numpy as np


def read_wav(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], 'little')
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = (int.from_bytes(body[0:2], 'little'), int.from_bytes(body[2:4], 'little'),
                   int.from_bytes(body[4:8], 'little'), int.from_bytes(body[14:16], 'little'))
        elif tag == b'data':
            samples = np.frombuffer(body, dtype='<f4')
        pos += 8 + size + (size & 1)
    code, channels, rate, bits = fmt
    assert code == 3 and bits == 32, 'not a float WAV'
    return samples.reshape(-1, channels).astype(np.float64), rate


def peak(x, rate, t0, t1, below):
    seg = x[int(t0 * rate):int(t1 * rate), 0]
    n = 1 << 21
    spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    top = int(below * n / rate)
    k = int(np.argmax(spec[1:top])) + 1
    # The peak between bins, from the parabola through the log magnitudes.
    a, b, c = np.log(spec[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / n


def amplitude(x, rate, centre, f):
    half = rate // 2
    i = int(centre * rate)
    seg = x[i - half:i + half, 0]
    t = np.arange(len(seg)) / rate
    w = np.hanning(len(seg))
    return abs(np.sum(seg * w * np.exp(-2j * np.pi * f * t))) / np.sum(w) * 2


def main(args):
    x, rate = read_wav(args[1])
    if args[0] == 'peak':
        print('%.6f' % peak(x, rate, float(args[2]), float(args[3]), float(args[4])))
    elif args[0] == 'decays':
        t1, t2 = float(args[2]), float(args[3])
        for f in map(float, args[4:]):
            a1, a2 = amplitude(x, rate, t1, f), amplitude(x, rate, t2, f)
            print('%.9f' % (np.log(a1 / a2) / (t2 - t1)))
    else:
        sys.exit('unknown measure ' + args[0])


main(sys.argv[1:])
