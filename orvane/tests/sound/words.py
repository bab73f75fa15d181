# Checks of sung and spoken words, for the sung-words test. Prints JSON.
#
#   words.py speak FOLDER SENTENCES      espeak-ng speaks every line of the
#                                        SENTENCES file into FOLDER/espeak_N.wav
#   words.py judge FOLDER SENTENCES WAV...
#                                        each WAV resampled to 16 kHz mono by
#                                        sox and recognised by pocketsphinx
#                                        (en-us model) with a JSGF grammar
#                                        that allows exactly one of the lines:
#                                        {wav name: the line heard, or ""}
#   words.py onset WAV...                the first consonant of a one-word
#                                        file against the vowel after it:
#                                        {wav name: {level_db, above_3k,
#                                        above_4k, aperiodicity, length}}
#   words.py bands WAV...                {wav name: {above_4k}} of the whole file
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


def speak(folder, sentences):
    out = []
    for i, line in enumerate(sentences):
        path = os.path.join(folder, "espeak_%d.wav" % i)
        subprocess.run(["espeak-ng", "-w", path, line], check=True)
        out.append(path)
    return out


def judge(folder, sentences, wavs):
    grammar = os.path.join(folder, "sentences.gram")
    with open(grammar, "w") as g:
        g.write("#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = ")
        g.write(" | ".join("( %s )" % s for s in sentences))
        g.write(" ;\n")
    ctl = os.path.join(folder, "judged.ctl")
    names = []
    with open(ctl, "w") as c:
        for i, wav in enumerate(wavs):
            name = "judged_%d" % i
            # Peak-normalised to -3 dBFS (the input scaled first, so that a
            # float sample over full scale is not clipped on the way in).
            # The recogniser normalises each file's features by that file's
            # own mean ("-cmn batch"), so no file's result depends on the
            # others in the batch. sox dithers the 16-bit samples (which
            # keeps digital silence off the recogniser's log-energy floor:
            # without it espeak-ng's own sentences fall from 9 to 5 of 10)
            # in its repeatable form ("-R"), so every run hears the same.
            subprocess.run(["sox", "-V1", "-R", "-v", "0.25", wav, "-r", "16000", "-c", "1", "-b", "16",
                            os.path.join(folder, name + ".wav"), "gain", "-n", "-3"], check=True)
            c.write(name + "\n")
            names.append(name)
    hyp = os.path.join(folder, "judged.hyp")
    # The search beams wide enough that every file gets one of the lines:
    # at pocketsphinx's own beams (1e-48, 1e-48, 7e-29) the search dropped
    # every path before the end of half of a soprano's sentences and of one
    # of espeak-ng's, which then counted as heard wrong without a choice
    # made; at 1e-120 none is left without an answer.
    subprocess.run(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder, "-cepext", ".wav", "-ctl", ctl,
                    "-hyp", hyp, "-jsgf", grammar, "-cmn", "batch", "-seed", "1", "-dither", "no",
                    "-beam", "1e-120", "-pbeam", "1e-120", "-wbeam", "1e-100", "-hmm", MODEL + "/en-us", "-dict",
                    MODEL + "/cmudict-en-us.dict", "-logfn", os.devnull], check=True)
    heard = {}
    with open(hyp) as h:
        for line in h:
            text, _, rest = line.rstrip("\n").rpartition(" (")
            heard[rest.split()[0]] = text.strip()
    return {os.path.basename(w): heard.get(n, "") for w, n in zip(wavs, names)}


def frames(x, rate, win=0.02, hop=0.005):
    n, h = int(win * rate), int(hop * rate)
    starts = range(0, max(len(x) - n, 0), h)
    return np.array([x[s:s + n] for s in starts]), n, h


def band_power(seg, rate, lo, hi):
    psd = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) ** 2
    f = np.fft.rfftfreq(len(seg), 1.0 / rate)
    return psd[(f >= lo) & (f < hi)].sum(), psd[f >= 50].sum()


def onset(path):
    """The word's first consonant against the vowel after it. The vowel
    begins at the first frame (20 ms, 5 ms apart) whose voicing band, 100 to
    900 Hz, is within 12 dB of its largest; the consonant is every frame
    before that within 60 dB of the loudest frame with at least 40 % of its
    power above 1.5 kHz (noise, not the vowel's rising edge). Its level is
    the mean power of the middle half of those frames against the vowel's
    over its first 150 ms; its spectral shares and its aperiodicity (one
    minus the largest normalised autocorrelation at lags of 2 to 16 ms, the
    pitch periods of voices) are of that middle half."""
    x, rate = read_wav(path)
    fr, n, h = frames(x, rate)
    power = (fr ** 2).mean(axis=1) + 1e-30
    psd = np.abs(np.fft.rfft(fr * np.hanning(n), axis=1)) ** 2 + 1e-30
    f = np.fft.rfftfreq(n, 1.0 / rate)
    low = psd[:, (f >= 100) & (f < 900)].sum(axis=1)
    high_share = psd[:, f >= 1500].sum(axis=1) / psd[:, f >= 50].sum(axis=1)
    db, low_db = 10 * np.log10(power), 10 * np.log10(low)
    vowel = int(np.argmax(low_db >= low_db.max() - 12))
    noisy = [i for i in range(vowel) if db[i] >= db.max() - 60 and high_share[i] >= 0.4]
    vowel_span = power[vowel:vowel + int(0.15 / (h / rate))]
    result = {"length": len(noisy) * h / rate}
    if len(noisy) < 3:
        result.update(level_db=-200.0, above_3k=0.0, above_4k=0.0, aperiodicity=0.0)
        return result
    q = len(noisy) // 4
    mid = noisy[q:len(noisy) - q]
    result["level_db"] = float(10 * np.log10(power[mid].mean() / vowel_span.mean()))
    seg = x[mid[0] * h:mid[-1] * h + n]
    above3, total = band_power(seg, rate, 3000, rate / 2)
    above4, _ = band_power(seg, rate, 4000, rate / 2)
    result["above_3k"] = float(above3 / total)
    result["above_4k"] = float(above4 / total)
    seg = seg - seg.mean()
    lo, hi = int(0.002 * rate), min(int(0.016 * rate), len(seg) - 1)
    best = 0.0
    for lag in range(lo, hi):
        a, b = seg[:-lag], seg[lag:]
        best = max(best, float((a * b).sum() / (np.sqrt((a * a).sum() * (b * b).sum()) + 1e-30)))
    result["aperiodicity"] = 1.0 - best
    return result


def bands(path):
    x, rate = read_wav(path)
    n = 4096
    window = np.hanning(n)
    power = np.zeros(n // 2 + 1)
    for start in range(0, len(x) - n + 1, n // 2):
        power += np.abs(np.fft.rfft(x[start:start + n] * window)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    return {"above_4k": float(power[f >= 4000].sum() / power[f >= 20].sum())}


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
        print(json.dumps(speak(argv[2], sentences)))
    elif what == "judge":
        with open(argv[3]) as s:
            sentences = [l.strip() for l in s if l.strip()]
        print(json.dumps(judge(argv[2], sentences, argv[4:])))
    elif what == "onset":
        print(json.dumps({os.path.basename(p): onset(p) for p in argv[2:]}))
    elif what == "bands":
        print(json.dumps({os.path.basename(p): bands(p) for p in argv[2:]}))
    elif what == "midi":
        print(json.dumps(midi(argv[2], int(argv[3]))))
    else:
        raise SystemExit("unknown check " + what)


main(sys.argv)
