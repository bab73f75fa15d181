# Checks of sung and spoken words, for the sung-words test. Prints JSON.
#
#   words.py speak FOLDER SENTENCES      espeak-ng speaks every line of the
#                                        SENTENCES file into
#                                        FOLDER/espeak_<its name>_N.wav
#   words.py judge FOLDER SENTENCES WAV...
#                                        each WAV resampled to 16 kHz mono by
#                                        sox and recognised by pocketsphinx
#                                        (en-us model) with a JSGF grammar
#                                        that allows exactly one of the lines,
#                                        at its own search settings:
#                                        {wav name: the line heard, or ""}
#   words.py bands WAV...                {wav name: {above_4k}} of the whole file
#   words.py consonant WAV...            the first consonant of a one-word
#                                        file against the vowel's loudest
#                                        50 ms: {wav name: {level_db, peak_hz,
#                                        length}}
#   words.py spectrum WAV...             the long-term spectrum's octaves
#                                        against its 0.3-3 kHz level:
#                                        {wav name: {"4k": dB, "8k": dB}}
#   words.py f2 WAV...                   the second formant through the vowel
#                                        of a one-word file (LPC, 10 ms
#                                        frames): {wav name: {track, moved}}
#   words.py midi PATH N                 mido writes a MIDI file of N notes
#                                        (two tempos, uneven lengths) and reads
#                                        it back: [[on s, off s, key], ...]
import json
import os
import struct
import subprocess
import sys

import numpy as np

MODEL = "/usr/share/pocketsphinx/model/en-us"


def read_wav(path):
    """A WAV file's samples (the channels' mean) and rate: 16-bit integer or
    32-bit float, the two forms the tests and espeak-ng write."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(path + ": not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = list(struct.unpack("<HHIIHH", body[:16]))
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the sub-format's code
                fmt[0] = struct.unpack("<H", body[24:26])[0]
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code == 3 and bits == 32:
        x = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif code == 1 and bits == 16:
        x = np.frombuffer(samples[:len(samples) // 2 * 2], dtype="<i2") / 32768.0
    else:
        raise SystemExit(path + ": unexpected sample form")
    x = x[:len(x) // channels * channels]
    return x.reshape(-1, channels).mean(axis=1), rate


def speak(folder, sentences, tag):
    out = []
    for i, line in enumerate(sentences):
        path = os.path.join(folder, "espeak_%s_%d.wav" % (tag, i))
        subprocess.run(["espeak-ng", "-w", path, line], check=True)
        out.append(path)
    return out


def judge(folder, sentences, wavs, tag="judged"):
    grammar = os.path.join(folder, tag + ".gram")
    with open(grammar, "w") as g:
        g.write("#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = ")
        g.write(" | ".join("( %s )" % s for s in sentences))
        g.write(" ;\n")
    # Peak-normalised to -3 dBFS (the input scaled first, so that a float
    # sample over full scale is not clipped on the way in). The recogniser
    # normalises each file's features by that file's own mean ("-cmn batch"),
    # so no file's result depends on the others in the batch. sox dithers the
    # 16-bit samples (which keeps digital silence off the recogniser's
    # log-energy floor: without it espeak-ng's own sentences fall from 9 to 5
    # of 10) in its repeatable form ("-R"), so every run hears the same.
    names = ["%s_%d" % (tag, i) for i in range(len(wavs))]
    for at in range(0, len(wavs), 4):
        runs = [subprocess.Popen(["sox", "-V1", "-R", "-v", "0.25", wav, "-r", "16000", "-c", "1", "-b", "16",
                                  os.path.join(folder, name + ".wav"), "gain", "-n", "-3"])
                for wav, name in zip(wavs[at:at + 4], names[at:at + 4])]
        for r in runs:
            if r.wait() != 0:
                raise SystemExit("sox failed")
    # pocketsphinx's own search settings (its beams are not widened: a file
    # whose every path the search drops before its end gets no answer, and
    # no answer counts as heard wrong), in up to four batches side by side
    # (the machine the tests share takes no more).
    parts = min(4, max(len(names), 1))
    runs, hyps = [], []
    for p in range(parts):
        ctl = os.path.join(folder, "%s_%d.ctl" % (tag, p))
        with open(ctl, "w") as c:
            for name in names[p::parts]:
                c.write(name + "\n")
        hyp = os.path.join(folder, "%s_%d.hyp" % (tag, p))
        hyps.append(hyp)
        runs.append(subprocess.Popen(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder, "-cepext", ".wav",
                                      "-ctl", ctl, "-hyp", hyp, "-jsgf", grammar, "-cmn", "batch", "-seed", "1",
                                      "-dither", "no", "-hmm", MODEL + "/en-us", "-dict",
                                      MODEL + "/cmudict-en-us.dict", "-logfn", os.devnull]))
    for r in runs:
        if r.wait() != 0:
            raise SystemExit("pocketsphinx_batch failed")
    heard = {}
    for hyp in hyps:
        with open(hyp) as h:
            for line in h:
                text, _, rest = line.rstrip("\n").rpartition(" (")
                heard[rest.split()[0]] = text.strip()
    return {os.path.basename(w): heard.get(n, "") for w, n in zip(wavs, names)}


def frames(x, rate, win=0.02, hop=0.005):
    n, h = int(win * rate), int(hop * rate)
    starts = range(0, max(len(x) - n, 0), h)
    return np.array([x[s:s + n] for s in starts]), n, h


def bands(path):
    x, rate = read_wav(path)
    n = 4096
    window = np.hanning(n)
    power = np.zeros(n // 2 + 1)
    for start in range(0, len(x) - n + 1, n // 2):
        power += np.abs(np.fft.rfft(x[start:start + n] * window)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    return {"above_4k": float(power[f >= 4000].sum() / power[f >= 20].sum())}


def consonant(path):
    """The word's first consonant against the loudest 50 ms of the vowel
    after it. Frames of 20 ms, 5 ms apart; the vowel begins at the first
    frame whose voicing band, 100 to 900 Hz, is within 12 dB of its largest;
    the consonant is every frame before the vowel within 50 dB of the loudest frame with at
    least 40 % of its power above 1.5 kHz. Its level is the mean power of
    the middle half of those frames against the vowel's loudest 50 ms (mean
    power); its peak the frequency of the largest value of its spectrum
    smoothed over 500 Hz (above 1 kHz); its length the span from its first
    frame's start to its last frame's end less the window (the time the
    noise lasts, to 5 ms)."""
    x, rate = read_wav(path)
    fr, n, h = frames(x, rate)
    power = (fr ** 2).mean(axis=1) + 1e-30
    psd = np.abs(np.fft.rfft(fr * np.hanning(n), axis=1)) ** 2 + 1e-30
    f = np.fft.rfftfreq(n, 1.0 / rate)
    low = psd[:, (f >= 100) & (f < 900)].sum(axis=1)
    high_share = psd[:, f >= 1500].sum(axis=1) / psd[:, f >= 50].sum(axis=1)
    db, low_db = 10 * np.log10(power), 10 * np.log10(low)
    vowel = int(np.argmax(low_db >= low_db.max() - 12))
    noisy = [i for i in range(vowel) if db[i] >= db.max() - 50 and high_share[i] >= 0.4]
    w = int(0.05 * rate)
    sq = np.concatenate([[0.0], np.cumsum(x[vowel * h:] ** 2)])
    loudest = max(((sq[w:] - sq[:-w]) / w).max(), 1e-30) if len(sq) > w else 1e-30
    if len(noisy) < 3:
        return {"level_db": -200.0, "peak_hz": 0.0, "length": 0.0}
    q = len(noisy) // 4
    mid = noisy[q:len(noisy) - q]
    seg = x[mid[0] * h:mid[-1] * h + n]
    seg_power = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) ** 2
    fs = np.fft.rfftfreq(len(seg), 1.0 / rate)
    width = max(int(500.0 / (fs[1] - fs[0])), 1)
    smooth = np.convolve(seg_power, np.ones(width) / width, mode="same")
    above = fs >= 1000
    return {"level_db": float(10 * np.log10(power[mid].mean() / loudest)),
            "peak_hz": float(fs[above][np.argmax(smooth[above])]),
            "length": float((noisy[-1] - noisy[0]) * h / rate + h / rate)}


def spectrum(path):
    """Welch's long-term power spectrum (4096-sample Hann frames, half
    overlapping) of the whole file: the power in the octaves 4-8 kHz and
    8-16 kHz against the power in 0.3-3 kHz, in dB (a band beyond the
    file's Nyquist frequency holds what the file has of it)."""
    x, rate = read_wav(path)
    n = 4096
    window = np.hanning(n)
    power = np.zeros(n // 2 + 1)
    for start in range(0, len(x) - n + 1, n // 2):
        power += np.abs(np.fft.rfft(x[start:start + n] * window)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    ref = power[(f >= 300) & (f < 3000)].sum()
    band = lambda lo, hi: float(10 * np.log10(power[(f >= lo) & (f < hi)].sum() / ref + 1e-30))
    return {"4k": band(4000, 8000), "8k": band(8000, 16000)}


def lpc_formants(seg, rate, order):
    """Formant frequencies of a frame: the LPC polynomial's roots (Levinson
    on the autocorrelation of the pre-emphasised, Hann-windowed frame) with
    a bandwidth under 500 Hz, above 150 Hz, in rising order."""
    seg = np.append(seg[0], seg[1:] - 0.97 * seg[:-1]) * np.hanning(len(seg))
    r = np.correlate(seg, seg, mode="full")[len(seg) - 1:len(seg) + order]
    if r[0] <= 0:
        return []
    a = np.zeros(order + 1)
    a[0], err = 1.0, r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i + 1] = a[1:i + 1] + k * np.append(a[i - 1:0:-1], 1.0)
        err *= 1 - k * k
    roots = [z for z in np.roots(a) if z.imag > 0]
    out = []
    for z in roots:
        freq = np.angle(z) * rate / (2 * np.pi)
        bw = -np.log(abs(z)) * rate / np.pi
        if freq > 150 and bw < 500:
            out.append(freq)
    return sorted(out)


def f2(path):
    """F2 every 10 ms through the vowel of a one-word file: the file is
    taken to 11025 Hz (every fourth sample of a 48-kHz file after a moving
    mean of four, 12 kHz; a 22.05-kHz one every second after a mean of
    two), the vowel is every frame whose
    100-900 Hz band is within 15 dB of its largest, and each 30-ms frame's
    second LPC formant (order 12) is its F2, the track median-filtered over
    five frames. `moved` is the largest minus the smallest value of the
    track's middle 80 %."""
    x, rate = read_wav(path)
    step = {48000: 4, 44100: 4, 22050: 2}.get(rate, 1)
    if step > 1:
        x = np.convolve(x, np.ones(step) / step, mode="same")[::step]
        rate //= step
    n, h = int(0.03 * rate), int(0.01 * rate)
    starts = list(range(0, max(len(x) - n, 0), h))
    fr = np.array([x[s:s + n] for s in starts])
    psd = np.abs(np.fft.rfft(fr * np.hanning(n), axis=1)) ** 2 + 1e-30
    fq = np.fft.rfftfreq(n, 1.0 / rate)
    low_db = 10 * np.log10(psd[:, (fq >= 100) & (fq < 900)].sum(axis=1))
    voiced = np.nonzero(low_db >= low_db.max() - 15)[0]
    first, last = int(voiced[0]), int(voiced[-1])
    track = []
    for i in range(first, last + 1):
        fm = lpc_formants(fr[i], rate, 12)
        track.append(fm[1] if len(fm) >= 2 else float("nan"))
    t = np.array(track)
    good = ~np.isnan(t)
    t = np.interp(np.arange(len(t)), np.nonzero(good)[0], t[good]) if good.any() else t
    med = np.array([np.median(t[max(i - 2, 0):i + 3]) for i in range(len(t))])
    cut = len(med) // 10
    core = med[cut:len(med) - cut] if len(med) > 10 else med
    return {"track": [float(v) for v in med], "moved": float(core.max() - core.min()) if len(core) else 0.0}


def midi(path, count):
    import mido
    f = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    f.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=600000, time=0))
    keys = [55, 57, 59, 57, 55, 54, 55, 57, 59, 60]
    lengths = [300, 420, 260, 380, 500, 280, 340, 460, 300, 520]
    wait = 240
    for i in range(count):
        if i == count // 2:
            track.append(mido.MetaMessage("set_tempo", tempo=450000, time=wait))
            wait = 0
        track.append(mido.Message("note_on", note=keys[i % 10], velocity=84, time=wait))
        track.append(mido.Message("note_off", note=keys[i % 10], velocity=0, time=lengths[i % 10]))
        wait = 120
    f.save(path)
    notes, now, on = [], 0.0, {}
    for msg in mido.MidiFile(path):
        now += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            on[msg.note] = now
        elif msg.type == "note_off" or msg.type == "note_on":
            notes.append([on.pop(msg.note), now, msg.note])
    return notes


def main(argv):
    what = argv[1]
    if what == "speak":
        with open(argv[3]) as s:
            sentences = [l.strip() for l in s if l.strip()]
        print(json.dumps(speak(argv[2], sentences, os.path.splitext(os.path.basename(argv[3]))[0])))
    elif what == "judge":
        with open(argv[3]) as s:
            sentences = [l.strip() for l in s if l.strip()]
        tag = os.path.splitext(os.path.basename(argv[3]))[0]
        print(json.dumps(judge(argv[2], sentences, argv[4:], tag)))
    elif what == "bands":
        print(json.dumps({os.path.basename(p): bands(p) for p in argv[2:]}))
    elif what == "consonant":
        print(json.dumps({os.path.basename(p): consonant(p) for p in argv[2:]}))
    elif what == "spectrum":
        print(json.dumps({os.path.basename(p): spectrum(p) for p in argv[2:]}))
    elif what == "f2":
        print(json.dumps({os.path.basename(p): f2(p) for p in argv[2:]}))
    elif what == "midi":
        print(json.dumps(midi(argv[2], int(argv[3]))))
    else:
        raise SystemExit("unknown check " + what)


main(sys.argv)
